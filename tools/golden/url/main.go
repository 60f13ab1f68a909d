// Prints the golden table of URL parsing used by src/base/url/url_test.cpp:
//
//	go run ./tools/golden/url > src/base/url/testdata/golden.tsv
//
// Tab-separated lines of three kinds:
//
//	parse   input  ok  scheme opaque user host path raw_path force_query raw_query fragment String Hostname Port RequestURI
//	parse   input  error  message
//	resolve base   ref  result
//	query   input  Encode()  error
package main

import (
	"fmt"
	"net/url"
	"strings"
)

var inputs = []string{
	"http://www.example.com/",
	"http://www.example.com",
	"http://www.example.com/file%20one%26two",
	"http://www.example.com/a%2Fb?x=1&y=2#frag",
	"https://user:pass@example.com:8443/p?q#f",
	"https://user@example.com/",
	"http://[::1]:8080/x",
	"http://[fe80::1%25en0]/",
	"http://[::1]/",
	"about:/ui",
	"about:ui",
	"about:",
	"mailto:someone@example.com",
	"x?_range=2&id=a+b",
	"/scheduler/pending?_range=2",
	"relative/path",
	"./this:that",
	"?q=1",
	"#only",
	"",
	"/",
	"*",
	"//host/path",
	"///triple",
	"HTTP://EXAMPLE.COM/",
	"http:opaque?q",
	"http:/abs",
	"file:///etc/passwd",
	"/a/b/../c/./d",
	"/%zz",
	"%zz",
	"/a%2",
	"http://a b.com/",
	"http://host:port/",
	"http://[::1",
	"1http://x",
	":foo",
	"this:that",
	"a:b:c",
	"http://%41.com/",
	"/with space",
	"/q?",
	"/frag#a%20b",
	"/frag#a%zz",
	"/x?a=%zz",
	"http://example.com/path?k=v#",
	"/p%C3%A9",
	"/p\u00e9",
	"http://[fe80::1%25en0]:8080/",
	"//[::1%25a%20b]",
	"//[::1%25%41]",
	"//[::1%25%2541]",
	"//[::1%25~x]",
	"//[::1%25a b]",
	"//[::1%25%2F]",
	"//[::1%25%]",
	"//x%7E/",
}

var resolves = [][2]string{
	{"http://a/b/c/d;p?q", "g:h"},
	{"http://a/b/c/d;p?q", "g"},
	{"http://a/b/c/d;p?q", "./g"},
	{"http://a/b/c/d;p?q", "g/"},
	{"http://a/b/c/d;p?q", "/g"},
	{"http://a/b/c/d;p?q", "//g"},
	{"http://a/b/c/d;p?q", "?y"},
	{"http://a/b/c/d;p?q", "g?y"},
	{"http://a/b/c/d;p?q", "#s"},
	{"http://a/b/c/d;p?q", ""},
	{"http://a/b/c/d;p?q", "."},
	{"http://a/b/c/d;p?q", "./"},
	{"http://a/b/c/d;p?q", ".."},
	{"http://a/b/c/d;p?q", "../g"},
	{"http://a/b/c/d;p?q", "../../../g"},
	{"http://a/b/c/d;p?q", "g;x=1/../y"},
	{"https://127.0.0.1:4000/ui/main", "view/x"},
	{"https://127.0.0.1:4000/ui/main/", "view/x?b=1"},
	{"/a/b", "c%2Fd"},
}

var queries = []string{
	"a=1&b=2&a=3",
	"_range=2&id=a+b",
	"x=%zz&y=1",
	"a;b=1&c=2",
	"name=&flag",
	"&&k=v&&",
	"sp%20ace=p%2Bus",
}

func main() {
	for _, r := range resolves {
		b, _ := url.Parse(r[0])
		ref, _ := url.Parse(r[1])
		fmt.Printf("resolve\t%s\t%s\t%s\n", r[0], r[1], b.ResolveReference(ref).String())
	}
	for _, q := range queries {
		v, err := url.ParseQuery(q)
		e := ""
		if err != nil {
			e = err.Error()
		}
		fmt.Printf("query\t%s\t%s\t%s\n", q, v.Encode(), e)
	}

	for _, in := range inputs {
		u, err := url.Parse(in)
		if err != nil {
			fmt.Printf("parse\t%s\terror\t%s\n", in, err)
			continue
		}
		user := ""
		if u.User != nil {
			user = u.User.String()
		}
		fields := []string{"parse", in, "ok", u.Scheme, u.Opaque, user, u.Host, u.Path, u.RawPath,
			fmt.Sprint(u.ForceQuery), u.RawQuery, u.Fragment, u.String(), u.Hostname(), u.Port(), u.RequestURI()}
		fmt.Println(strings.Join(fields, "\t"))
	}
}
