// Writes the golden table of base's text helper tests.
//
//	go run tools/golden/strings_golden.go src/base/testdata
package main

import (
	"encoding/hex"
	"fmt"
	"os"
	"path/filepath"
	"strings"
)

func main() {
	var b strings.Builder
	b.WriteString("# func\thex of input\thex of second input\tresult: hex, or pieces as hex joined by ',', or true/false\n")
	h := func(s string) string { return hex.EncodeToString([]byte(s)) }
	list := func(parts []string) string {
		out := make([]string, len(parts))
		for i, p := range parts {
			out[i] = h(p)
		}
		return "[" + strings.Join(out, ",") + "]"
	}
	texts := []string{"", " ", "a", " a ", "\t\n\v\f\r a b\r\n", "\u00a0x\u0085", "\u3000\u2028a\u2029\u205f",
		"\u200bx\u200b", "a  b\tc\u00a0d", "\xffa\xff", " \xa0 ", "héllo wörld", "\u1680\u180e"}
	for _, s := range texts {
		fmt.Fprintf(&b, "TrimSpace\t%s\t\t%s\n", h(s), h(strings.TrimSpace(s)))
		fmt.Fprintf(&b, "Fields\t%s\t\t%s\n", h(s), list(strings.Fields(s)))
	}
	cuts := [][2]string{{"xxaxx", "x"}, {"abcba", "ab"}, {"", "a"}, {"aaa", "a"}, {"äbä", "ä"}, {"abc", ""},
		{"\xffa\xff", "\xff"}, {"\xffa\xff", "\ufffd"}, {"\ufffda\ufffd", "\ufffd"}, {" x ", " "}}
	for _, c := range cuts {
		fmt.Fprintf(&b, "Trim\t%s\t%s\t%s\n", h(c[0]), h(c[1]), h(strings.Trim(c[0], c[1])))
		fmt.Fprintf(&b, "TrimLeft\t%s\t%s\t%s\n", h(c[0]), h(c[1]), h(strings.TrimLeft(c[0], c[1])))
		fmt.Fprintf(&b, "TrimRight\t%s\t%s\t%s\n", h(c[0]), h(c[1]), h(strings.TrimRight(c[0], c[1])))
	}
	splits := [][2]string{{"a,b,c", ","}, {"", ","}, {",", ","}, {"abc", ""}, {"héllo", ""},
		{"a--b--", "--"}, {"abc", "abcd"}, {"aaa", "aa"}, {"", ""}}
	for _, c := range splits {
		fmt.Fprintf(&b, "Split\t%s\t%s\t%s\n", h(c[0]), h(c[1]), list(strings.Split(c[0], c[1])))
	}
	folds := [][2]string{{"Go", "GO"}, {"go", "og"}, {"k", "\u212a"}, {"s", "\u017f"}, {"ß", "SS"}, {"Σ", "ς"},
		{"σ", "ς"}, {"abc", "ab"}, {"", ""}, {"\xff", "\xfe"}, {"\xff", "\ufffd"}, {"ÄÖÜ", "äöü"}, {"ǅ", "ǆ"}, {"i", "İ"}, {"ẞ", "ß"}, {"ſ", "S"}, {"ϴ", "θ"}, {"ͅ", "ι"}}
	for _, c := range folds {
		fmt.Fprintf(&b, "EqualFold\t%s\t%s\t%v\n", h(c[0]), h(c[1]), strings.EqualFold(c[0], c[1]))
	}
	lowers := []string{"", "ABC", "ÄÖÜ straße", "İ", "\xffA", "ǅ", "ΣΑΣ"}
	for _, s := range lowers {
		fmt.Fprintf(&b, "ToLower\t%s\t\t%s\n", h(s), h(strings.ToLower(s)))
	}
	uppers := []string{"", "abc", "äöü straße", "ı", "\xffa", "ǆ", "σας", "ſun", "mAy"}
	for _, s := range uppers {
		fmt.Fprintf(&b, "ToUpper\t%s\t\t%s\n", h(s), h(strings.ToUpper(s)))
	}
	if err := os.WriteFile(filepath.Join(os.Args[1], "strings.txt"), []byte(b.String()), 0o644); err != nil {
		panic(err)
	}
}
