// Prints the golden table of JSON reals used by src/base/json/json_test.cpp:
//
//	go run tools/golden/json/main.go > src/base/json/testdata/reals.tsv
//
// Tab-separated lines: width (32 or 64), the value's bits in hex (of the
// float32 or float64), and the text encoding/json writes for a value of that
// width.
package main

import (
	"encoding/json"
	"fmt"
	"math"
	"math/rand"
)

var seen = map[string]bool{}

func row(line string) {
	if !seen[line] {
		seen[line] = true
		fmt.Print(line)
	}
}

func row64(f float64) {
	if b, err := json.Marshal(f); err == nil {
		row(fmt.Sprintf("64\t%016x\t%s\n", math.Float64bits(f), b))
	}
}

func row32(f float32) {
	if b, err := json.Marshal(f); err == nil {
		row(fmt.Sprintf("32\t%08x\t%s\n", math.Float32bits(f), b))
	}
}

func both(f float64) {
	for _, s := range []float64{f, -f} {
		row64(s)
		row64(math.Nextafter(s, math.Inf(1)))
		row64(math.Nextafter(s, math.Inf(-1)))
		g := float32(s)
		row32(g)
		row32(math.Nextafter32(g, float32(math.Inf(1))))
		row32(math.Nextafter32(g, float32(math.Inf(-1))))
	}
}

func main() {
	r := rand.New(rand.NewSource(16))
	// Every power of ten from 1e-8 to 1e22 and its neighbours, a few values
	// of a few digits at each magnitude, and a random mantissa.
	for e := -8; e <= 22; e++ {
		p := math.Pow10(e)
		both(p)
		both(1.5 * p)
		both(9.999 * p)
		both(1.2345678901234567 * p)
		both((1 + r.Float64()) * p)
	}
	// The switch points between plain and exponent form at both widths.
	for _, f := range []float64{1e-6, 9.99999e-7, 1e21, 9.99999e20, 999999999999999999999, float64(float32(1e21)),
		float64(float32(1e-6)), 0.000001000001} {
		both(f)
	}
	// Integer parts longer than the shortest digits.
	for _, f := range []float64{1 << 53, 1<<53 + 1, 1 << 62, 1 << 63, 1 << 64, 123456789012345678, 1e20 + 1e5,
		math.MaxInt64, 16777217, 1 << 24, 1 << 31, 4294967296, 3e20, 7.1e20} {
		both(f)
	}
	// Ends of the ranges and other special values.
	for _, f := range []float64{0, 1, 0.1, 0.3, 1.0 / 3, 2.0 / 3, 100, 100000, 1234567, 5e-324, 2.2250738585072014e-308,
		math.MaxFloat64, math.MaxFloat32, math.SmallestNonzeroFloat32, 1.1754943508222875e-38, math.Pi, math.E} {
		both(f)
	}
	row64(math.Copysign(0, -1))
	row32(float32(math.Copysign(0, -1)))
	// Random values over the whole range of each width.
	for i := 0; i < 300; i++ {
		row64(math.Float64frombits(r.Uint64()&^(0x7ff<<52) | uint64(r.Intn(2046)+1)<<52))
		row32(math.Float32frombits(r.Uint32()&^(0xff<<23) | uint32(r.Intn(254)+1)<<23))
	}
}
