// Writes the golden table of base's quoting and unquoting tests.
//
//	go run tools/golden/quote_golden.go src/base/testdata
package main

import (
	"encoding/hex"
	"fmt"
	"os"
	"path/filepath"
	"strconv"
	"strings"
)

func main() {
	var b strings.Builder
	b.WriteString("# func\thex of input\tok hex of result | err message\n")
	h := func(s string) string { return hex.EncodeToString([]byte(s)) }
	row := func(fn, in, out string, err error) {
		if err != nil {
			fmt.Fprintf(&b, "%s\t%s\terr %s\n", fn, h(in), err)
		} else {
			fmt.Fprintf(&b, "%s\t%s\tok %s\n", fn, h(in), h(out))
		}
	}
	unquote := []string{
		``, `"`, `'`, "`", `""`, `''`, "``", `"a"`, `"a`, `a"`, `'a'`, `'ab'`, `'\''`, `'"'`, `"'"`, `"\'"`, `'\"'`,
		`"\""`, `"\"`, `"\\"`, `"a"b"`, `"a""`, "\"a\nb\"", "\"a\tb\"", "\"a\rb\"", "'\n'", "`a\nb`", "`a\r\nb\r`",
		"`a`b`", "`\xff`", `"\a\b\f\n\r\t\v"`, `"\x41\x4a\x4A\xff"`, `"\x4"`, `"\x4g"`, `"\u00e9\U0001F600"`,
		`"\u00e"`, `"\ud800"`, `"\U00110000"`, `"\U0010FFFF"`, `"\101\060\377"`, `"\400"`, `"\18"`, `"\1"`,
		`"\0"`, `"\000"`, `"\q"`, `"\ "`, "\"\xff\"", "\"a\xffb\\n\"", "'\xff'", `'\xff'`, `'\u00e9'`, `'é'`,
		"'\xc3'", `'\400'`, `"héllo"`, `"\\u0041"`, `'\U0001F600'`, `"x"y`, `x`, `"\x"`, "\"\x00\"", `'\0'`,
		`"\u0000"`, `"\uD7FF\uE000"`, `"\/"`, `'''`, `"""`, `"\`, `"\\\""`, "'`'", "`\"`", "`'`", "`\\n`",
	}
	for _, s := range unquote {
		v, err := strconv.Unquote(s)
		row("Unquote", s, v, err)
	}
	quote := []string{"", "abc", "\"\\'`", "\a\b\f\n\r\t\v\x00\x1f\x7f", "héllo", "\u00a0\u2028\ufeff",
		"\U0001F600\U000E0001", "\xff\xc3", "\u0300x", "\ufffd", "\u0378"}
	for _, s := range quote {
		row("Quote", s, strconv.Quote(s), nil)
		row("QuoteToASCII", s, strconv.QuoteToASCII(s), nil)
		fmt.Fprintf(&b, "CanBackquote\t%s\t%v\n", h(s), strconv.CanBackquote(s))
	}
	for _, r := range []rune{'a', '\'', '"', '\\', '\n', 0, 0x7f, 0xe9, 0xa0, 0x2028, 0x1F600, 0xd800, 0x110000, -1} {
		fmt.Fprintf(&b, "QuoteRune\t%d\tok %s\n", r, h(strconv.QuoteRune(r)))
		fmt.Fprintf(&b, "QuoteRuneToASCII\t%d\tok %s\n", r, h(strconv.QuoteRuneToASCII(r)))
	}
	if err := os.WriteFile(filepath.Join(os.Args[1], "quote.txt"), []byte(b.String()), 0o644); err != nil {
		panic(err)
	}
}
