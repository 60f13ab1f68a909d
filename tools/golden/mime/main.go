// Prints the golden table of media types and content sniffing used by
// src/base/http/mime_test.cpp:
//
//	go run ./tools/golden/mime > src/base/http/testdata/mime.tsv
//
// Tab-separated lines:
//
//	media   input  type  params(k=v;...) or "error"  error text
//	format  type   params(k=v;...)  result
//	sniff   hex-input  content type
package main

import (
	"encoding/hex"
	"fmt"
	"mime"
	"net/http"
	"sort"
	"strings"
)

var media = []string{
	"text/html",
	"Text/HTML; Charset=\"UTF-8\"",
	"multipart/form-data; boundary=XyZ",
	"Multipart/Form-Data; boundary=X",
	" application/x-www-form-urlencoded ; charset=utf-8",
	"application/json;charset=utf-8;",
	"attachment; filename=\"a b.txt\"",
	"form-data; name=\"f\"; filename=\"C:\\dev\\x.txt\"",
	"attachment; filename*=UTF-8''%C3%A4.txt",
	"message/external-body; access-type=URL; URL*0=\"ftp://\"; URL*1=\"cs.utk.edu/pub/moore/bulk-mailer/bulk-mailer.tar\"",
	"text/plain; a=1; a=2",
	"",
	"/json",
	"text/",
	"text/plain extra",
	"text/plain; =x",
	"text/plain; a",
	"text/plain; a=\"unterminated",
	"application/x-plist; q=1",
}

var formats = [][2]string{
	{"text/html", ""},
	{"Text/HTML", "charset=utf-8"},
	{"attachment", "filename=a b.txt"},
	{"attachment", "filename=\u00e4.txt"},
	{"form-data", "name=x\"y"},
	{"bad type", ""},
}

var sniffs = []string{
	"",
	"Hello, world",
	"   <!DOCTYPE html><html>",
	"<HTML>x",
	"<p>hi</p>",
	"<?xml version=\"1.0\"?><plist/>",
	"%PDF-1.4",
	"\x89PNG\r\n\x1a\nxxxx",
	"GIF89a....",
	"\xff\xd8\xff\xe0",
	"RIFF\x00\x00\x00\x00WEBPVP8 ",
	"\x1f\x8b\x08\x00",
	"PK\x03\x04",
	"\x00\x00\x00\x18ftypmp42\x00\x00\x00\x00mp42isom",
	"\xef\xbb\xbfBOM text",
	"\xfe\xff\x00a",
	"binary\x00data",
	"{\"json\": true}",
	"bplist00\xd1\x01\x02",
	"wOF2abcd",
	"\x00asm\x01\x00\x00\x00",
}

func params(m map[string]string) string {
	var keys []string
	for k := range m {
		keys = append(keys, k)
	}
	sort.Strings(keys)
	var parts []string
	for _, k := range keys {
		parts = append(parts, k+"="+m[k])
	}
	return strings.Join(parts, ";")
}

func main() {
	for _, in := range media {
		t, p, err := mime.ParseMediaType(in)
		if err != nil {
			fmt.Printf("media\t%s\terror\t%s\n", in, err)
			continue
		}
		fmt.Printf("media\t%s\t%s\t%s\n", in, t, params(p))
	}
	for _, f := range formats {
		p := map[string]string{}
		if f[1] != "" {
			k, v, _ := strings.Cut(f[1], "=")
			p[k] = v
		}
		fmt.Printf("format\t%s\t%s\t%s\n", f[0], f[1], mime.FormatMediaType(f[0], p))
	}
	for _, s := range sniffs {
		fmt.Printf("sniff\t%s\t%s\n", hex.EncodeToString([]byte(s)), http.DetectContentType([]byte(s)))
	}
}
