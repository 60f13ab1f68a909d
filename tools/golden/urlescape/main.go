// Prints the golden table of URL escaping used by src/base/url/url_test.cpp:
//
//	go run tools/golden/urlescape/main.go > src/base/url/testdata/escape.tsv
//
// Every byte through every escaping mode, both ways. Tab-separated lines:
//
//	escape    mode  hex of byte  escaped text
//	unescape  mode  hex of byte  form  ok hex of result | err message
//
// Escaping modes: path (a path "x" + byte), segment (PathEscape), query
// (QueryEscape), host (a host "x" + byte, as String prints it), fragment,
// user and password (user information). Unescaping reads the escape "%XX"
// of the byte ("escaped") and the byte itself ("raw") in each of these
// places, and in the zone of an IPv6 literal.
package main

import (
	"encoding/hex"
	"fmt"
	"net/url"
	"strings"
)

func escapes(b string) map[string]string {
	return map[string]string{
		"path":     (&url.URL{Path: "x" + b}).EscapedPath(),
		"segment":  url.PathEscape(b),
		"query":    url.QueryEscape(b),
		"host":     strings.TrimPrefix((&url.URL{Host: "x" + b}).String(), "//"),
		"fragment": (&url.URL{Fragment: b}).EscapedFragment(),
		"user":     url.User(b).String(),
		"password": url.UserPassword("u", b).String(),
	}
}

type reader func(s string) (string, error)

func parsed(prefix, suffix string, field func(*url.URL) string) reader {
	return func(s string) (string, error) {
		u, err := url.Parse(prefix + s + suffix)
		if err != nil {
			return "", err
		}
		return field(u), nil
	}
}

var readers = []struct {
	mode string
	read reader
}{
	{"path", parsed("/", "", func(u *url.URL) string { return u.Path })},
	{"segment", url.PathUnescape},
	{"query", url.QueryUnescape},
	{"host", parsed("//x", "", func(u *url.URL) string { return u.Host })},
	{"zone", parsed("//[::1%25x", "]", func(u *url.URL) string { return u.Host })},
	{"fragment", parsed("/#", "", func(u *url.URL) string { return u.Fragment })},
	{"user", parsed("//", "@h", func(u *url.URL) string { return u.User.Username() })},
	{"password", parsed("//u:", "@h", func(u *url.URL) string { p, _ := u.User.Password(); return p })},
}

func main() {
	modes := []string{"path", "segment", "query", "host", "fragment", "user", "password"}
	for c := 0; c < 256; c++ {
		b := string([]byte{byte(c)})
		e := escapes(b)
		for _, m := range modes {
			fmt.Printf("escape\t%s\t%02x\t%s\n", m, c, e[m])
		}
	}
	for c := 0; c < 256; c++ {
		b := string([]byte{byte(c)})
		for _, r := range readers {
			for _, form := range []string{"escaped", "raw"} {
				in := fmt.Sprintf("%%%02X", c)
				if form == "raw" {
					in = b
				}
				out, err := r.read(in)
				if err != nil {
					fmt.Printf("unescape\t%s\t%02x\t%s\terr %s\n", r.mode, c, form, err)
				} else {
					fmt.Printf("unescape\t%s\t%02x\t%s\tok %s\n", r.mode, c, form, hex.EncodeToString([]byte(out)))
				}
			}
		}
	}
}
