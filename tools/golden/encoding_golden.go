// Writes the golden table of base's base64 and hex tests.
//
//	go run tools/golden/encoding_golden.go src/base/testdata
package main

import (
	"encoding/base64"
	"encoding/hex"
	"fmt"
	"os"
	"path/filepath"
	"strings"
)

var encodings = []struct {
	name string
	enc  *base64.Encoding
}{
	{"std", base64.StdEncoding}, {"url", base64.URLEncoding},
	{"rawstd", base64.RawStdEncoding}, {"rawurl", base64.RawURLEncoding},
}

func main() {
	var b strings.Builder
	b.WriteString("# encode\tencoding\thex of data\ttext\n# decode\tencoding\thex of text\tok hex of data | err message\n")
	datas := []string{"", "f", "fo", "foo", "foob", "fooba", "foobar", "\xff\xfe\xfd\xfc", "\x00\x00", "?>?>??", "hello, world\n"}
	for _, e := range encodings {
		for _, d := range datas {
			fmt.Fprintf(&b, "encode\t%s\t%s\t%s\n", e.name, hex.EncodeToString([]byte(d)), e.enc.EncodeToString([]byte(d)))
		}
	}
	texts := []string{"", "Zg==", "Zg", "Zm8=", "Zm8", "Zm9v", "Zm9vYg==", "Zm9vYg", "Zm9v\nYmFy", "Zm9v\r\nYmFy\n",
		"Zg=\n=", "Zg=", "Z===", "Zm9vYg==Zg==", "Zm9vYg==\n", "Zm9vYg==x", "Zm9v!", "Z", "Zm9vY", "_-8=", "_-8", "/+8=", "/+8",
		"Zh==", "Zm9=", "Zg==\r\n", "=", "Zm9vYmFy=", "\n\n", "Zm\n9v\nYg\n"}
	for _, e := range encodings {
		for _, t := range texts {
			out, err := e.enc.DecodeString(t)
			if err != nil {
				fmt.Fprintf(&b, "decode\t%s\t%s\terr %s\n", e.name, hex.EncodeToString([]byte(t)), err)
			} else {
				fmt.Fprintf(&b, "decode\t%s\t%s\tok %s\n", e.name, hex.EncodeToString([]byte(t)), hex.EncodeToString(out))
			}
		}
	}
	for _, t := range []string{"", "00ff", "00FFaB", "0", "0g", "g0", "abc", "abg", "zz", "é1"} {
		out, err := hex.DecodeString(t)
		if err != nil {
			fmt.Fprintf(&b, "hexdecode\t-\t%s\terr %s\n", hex.EncodeToString([]byte(t)), err)
		} else {
			fmt.Fprintf(&b, "hexdecode\t-\t%s\tok %s\n", hex.EncodeToString([]byte(t)), hex.EncodeToString(out))
		}
	}
	if err := os.WriteFile(filepath.Join(os.Args[1], "encoding.txt"), []byte(b.String()), 0o644); err != nil {
		panic(err)
	}
}
