// Writes the golden table of base's strconv tests.
//
//	go run tools/golden/strconv_golden.go src/base/testdata
package main

import (
	"encoding/hex"
	"fmt"
	"math"
	"os"
	"path/filepath"
	"strconv"
	"strings"
)

func main() {
	var b strings.Builder
	b.WriteString("# func\tbase\tbit size\thex of text\tok value | err message\n")
	b.WriteString("# int values in decimal, float values as the hex of their 64-bit pattern, or nan\n")
	row := func(fn string, base, bits int, s string, v string, err error) {
		if err != nil {
			fmt.Fprintf(&b, "%s\t%d\t%d\t%s\terr %s\n", fn, base, bits, hex.EncodeToString([]byte(s)), err)
		} else {
			fmt.Fprintf(&b, "%s\t%d\t%d\t%s\tok %s\n", fn, base, bits, hex.EncodeToString([]byte(s)), v)
		}
	}

	ints := []string{"", "0", "1", "+1", "-1", "+", "-", "++1", "+-1", " 1", "1 ", "12a", "a", "z", "Z", "ff", "FF", "-ff",
		"0x", "0x1f", "0X1F", "0b101", "0B101", "0o17", "0O17", "017", "08", "0_1", "0x_1f", "0x1_f", "0x1__f", "_1", "1_",
		"1_000", "1__000", "0b", "0o", "0xg", "-0x80", "+0b1_0",
		"127", "128", "-128", "-129", "255", "256", "32767", "32768", "-32769", "65535", "65536",
		"2147483647", "2147483648", "-2147483648", "-2147483649", "4294967295", "4294967296",
		"9223372036854775807", "9223372036854775808", "-9223372036854775808", "-9223372036854775809",
		"18446744073709551615", "18446744073709551616", "99999999999999999999", "99999999999999999999x", "-99999999999999999999",
		"7fffffffffffffff", "8000000000000000", "-8000000000000000", "ffffffffffffffff", "10000000000000000",
		"-e7791f700", "zz", "ZZ", "1111111111111111111111111111111111111111111111111111111111111111",
		"11111111111111111111111111111111111111111111111111111111111111111", "777", "1777777777777777777777", "2000000000000000000000", "٣"}
	for _, s := range ints {
		for _, base := range []int{0, 2, 8, 10, 16, 36} {
			for _, bits := range []int{0, 8, 32, 64} {
				n, err := strconv.ParseInt(s, base, bits)
				row("ParseInt", base, bits, s, fmt.Sprint(n), err)
				u, err := strconv.ParseUint(s, base, bits)
				row("ParseUint", base, bits, s, fmt.Sprint(u), err)
			}
		}
		n, err := strconv.Atoi(s)
		row("Atoi", 10, 0, s, fmt.Sprint(n), err)
	}
	for _, base := range []int{-1, 1, 37} {
		_, err := strconv.ParseInt("+5", base, 64)
		row("ParseInt", base, 64, "+5", "", err)
		_, err = strconv.ParseUint("5", base, 64)
		row("ParseUint", base, 64, "5", "", err)
	}
	for _, bits := range []int{-1, 65} {
		_, err := strconv.ParseInt("-5", 10, bits)
		row("ParseInt", 10, bits, "-5", "", err)
		_, err = strconv.ParseUint("5", 10, bits)
		row("ParseUint", 10, bits, "5", "", err)
	}
	_, err := strconv.ParseInt("", 1, 64)
	row("ParseInt", 1, 64, "", "", err)

	floats := []string{"", "0", "-0", "+0", "1", "-1", "+1.5", "1.", ".5", "-.5", ".", "-", "+", "1..2", "1.2.3", "e1", ".e1",
		"1e", "1e+", "1e-", "1e5", "1E5", "1e+5", "1e-5", "1.5e3", "-1.5e3", "1e_1", "1_000.5", "1_000_000", "1__0", "_1", "1_",
		"1_.5", "1._5", "1e1_0", "1e1_", "0_1", "1 ", " 1", "1x", "12a", "0.1", "0.2", "0.3", "1.1", "3.14159",
		"0x1p0", "0x1p-2", "0x1.8p1", "0X1.8P1", "0x.8p1", "0x1.p1", "0x1", "0x1.8", "0x", "0xp1", "0x.p1", "0x_1p0", "0x1_p0",
		"0x1p-1_0", "0x1e", "0x1ep1", "0x1p", "0x1p+", "0x10p-4", "0x1fffffffffffffp-53", "0x1.fffffffffffffp1023",
		"0x1.fffffffffffff8p1023", "0x1p1024", "0x1p-1074", "0x1p-1075", "0x1.0000000000001p-1075", "0x1p-1080",
		"0x1.000001p0", "0x1.0000008p0", "0x1.0000018p0", "0x1p128", "0x1.fffffep127", "0x1.ffffffp127", "0x1p-149", "0x1p-150",
		"1e308", "1.7976931348623157e308", "1.7976931348623158e308", "1.7976931348623159e308", "1e309", "-1e309", "1e400",
		"1e-400", "-1e-400", "5e-324", "3e-324", "2.4703282292062328e-324", "2.4703282292062327e-324", "2e-324", "1e-310",
		"2.2250738585072011e-308", "4.9406564584124654e-324", "1e99999999999999999999", "1e-99999999999999999999",
		"0e99999999999999999999", "0.000000000000000000000000000000001e-290", "100000000000000000000000000000e280",
		"3.4028235e38", "3.4028236e38", "3.4028234664e38", "3.40282357e38", "1e39", "1e-45", "1e-46", "7e-46", "1.17549435e-38",
		"9007199254740993", "9007199254740992.5", "123456789012345678901234567890",
		"0.000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000001",
		"inf", "Inf", "INF", "+inf", "-inf", "infinity", "-Infinity", "+INFINITY", "infinit", "infx", "in", "i",
		"nan", "NaN", "NAN", "+nan", "-nan", "nanx", "na", "0b1", "0o7", "1e1e1", "1p1", "1.5p1", "٣"}
	for _, s := range floats {
		for _, bits := range []int{32, 64} {
			f, err := strconv.ParseFloat(s, bits)
			v := fmt.Sprintf("%016x", math.Float64bits(f))
			if math.IsNaN(f) {
				v = "nan"
			}
			row("ParseFloat", 0, bits, s, v, err)
		}
	}

	for _, s := range []string{"", "1", "0", "t", "T", "f", "F", "true", "TRUE", "True", "false", "FALSE", "False",
		"tRUE", "yes", "no", "on", "2", " true", "true ", "truex"} {
		v, err := strconv.ParseBool(s)
		row("ParseBool", 0, 0, s, fmt.Sprint(v), err)
	}
	if err := os.WriteFile(filepath.Join(os.Args[1], "strconv.txt"), []byte(b.String()), 0o644); err != nil {
		panic(err)
	}
}
