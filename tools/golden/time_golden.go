// Writes the golden tables of base/time's tests: how durations print, how
// times format with reference layouts, and what parsing gives.
//
//	TZ=UTC go run tools/golden/time_golden.go src/base/testdata
package main

import (
	"fmt"
	"os"
	"path/filepath"
	"strings"
	"time"
)

var layouts = []string{
	time.Layout, time.ANSIC, time.UnixDate, time.RubyDate, time.RFC822, time.RFC822Z, time.RFC850,
	time.RFC1123, time.RFC1123Z, time.RFC3339, time.RFC3339Nano, time.Kitchen, time.Stamp,
	time.StampMilli, time.StampMicro, time.StampNano,
	"2006-01-02 15:04:05", "2006-01-02", "15:04:05", "15:04",
	"2006-01-02T15-04-05.000", "2006-01-02T15:04", "2006-01-02T15:04:05.999999999",
	"2006-01-02 15:04", "2006-01-02 15:04Z07:00", "2006-01-02T15:04Z", "20060102-150405",
	"Mon, 02 Jan 2006 15:04:05 GMT", "Monday, 02-Jan-06 15:04:05 MST",
	"Jan _2 __2 002 3:4:5 pm PM", "January 2, 2006 at 3:04:05.000000PM -07 Z07 -07:00:00 Z070000 -070000",
	"2006-01-02T15:04:05,000Z0700", "_2006 Month Mondays Janet",
}

func main() {
	dir := os.Args[1]
	must(os.WriteFile(filepath.Join(dir, "durations.txt"), []byte(durations()), 0o644))
	must(os.WriteFile(filepath.Join(dir, "time_format.txt"), []byte(formats()), 0o644))
	must(os.WriteFile(filepath.Join(dir, "time_parse.txt"), []byte(parses()), 0o644))
}

func must(err error) {
	if err != nil {
		panic(err)
	}
}

func durations() string {
	var b strings.Builder
	b.WriteString("# nanoseconds\tString()\n")
	ds := []time.Duration{0, 1, 999, 1000, 1001, 1500, 999999, 1000000, 1500000, 999999999,
		time.Second, 1500 * time.Millisecond, 59 * time.Second, time.Minute, 90 * time.Minute,
		time.Hour + 30*time.Minute, 72*time.Hour + 3*time.Minute + 500*time.Millisecond,
		-1, -1500 * time.Millisecond, -90 * time.Minute, 1<<63 - 1, -1 << 63, 100 * time.Hour,
		time.Hour + time.Nanosecond, 2*time.Second + 3*time.Microsecond}
	for _, d := range ds {
		fmt.Fprintf(&b, "%d\t%s\n", int64(d), d.String())
	}
	return b.String()
}

var zones = []string{"UTC", "Europe/Zurich", "America/New_York", "Asia/Kolkata", "Australia/Lord_Howe"}

func formats() string {
	var b strings.Builder
	b.WriteString("# unix seconds\tnanoseconds\tzone\tlayout\tresult\n")
	instants := []time.Time{
		time.Date(2025, 3, 14, 9, 5, 3, 120000000, time.UTC),
		time.Date(2006, 1, 2, 15, 4, 5, 0, time.UTC),
		time.Date(1999, 12, 31, 23, 59, 59, 999999999, time.UTC),
		time.Date(2024, 2, 29, 0, 0, 0, 1000, time.UTC),
		time.Date(2025, 10, 26, 0, 30, 0, 0, time.UTC),
		time.Date(2025, 7, 4, 12, 0, 0, 500, time.UTC),
		time.Date(1, 1, 1, 0, 0, 0, 0, time.UTC),
		time.Date(1969, 7, 20, 20, 17, 40, 0, time.UTC),
	}
	for _, t := range instants {
		for _, z := range zones {
			loc, err := time.LoadLocation(z)
			must(err)
			for _, l := range layouts {
				fmt.Fprintf(&b, "%d\t%d\t%s\t%s\t%s\n", t.Unix(), t.Nanosecond(), z, l, t.In(loc).Format(l))
			}
		}
	}
	return b.String()
}

type parseCase struct{ layout, value string }

func parses() string {
	var b strings.Builder
	b.WriteString("# zone (ParseInLocation)\tlayout\tvalue\tok unix-seconds nanoseconds offset abbreviation | err message\n")
	cases := []parseCase{
		{time.RFC3339, "2025-03-14T09:05:03+01:00"},
		{time.RFC3339, "2025-03-14T09:05:03Z"},
		{time.RFC3339, "2025-03-14T09:05:03.123456789-07:00"},
		{time.RFC3339Nano, "2025-03-14T09:05:03.123456789+05:30"},
		{time.RFC3339Nano, "2025-03-14T09:05:03Z"},
		{time.RFC3339, "2025-02-30T09:05:03Z"},
		{time.RFC3339, "2025-03-14T24:00:00Z"},
		{time.RFC3339, "2025-03-14T23:60:00Z"},
		{time.RFC3339, "2025-13-14T23:00:00Z"},
		{time.RFC3339, "2025-03-14T09:05:03"},
		{time.RFC3339, "2025-03-14T09:05:03Zjunk"},
		{time.RFC3339, "25-03-14T09:05:03Z"},
		{time.RFC3339, "2025-03-14 09:05:03Z"},
		{"2006-01-02T15-04-05.000", "2025-03-14T09-05-03.120"},
		{"2006-01-02T15-04-05.000", "2025-03-14T09-05-03.12"},
		{"2006-01-02T15-04-05.000", "2025-03-14T09-05-03"},
		{"2006-01-02T15:04", "2025-03-30T02:30"},
		{"2006-01-02T15:04", "2025-10-26T02:30"},
		{"2006-01-02 15:04", "2025-03-14 09:05"},
		{"2006-01-02 15:04Z07:00", "2025-03-14 09:05+02:00"},
		{"2006-01-02T15:04Z", "2025-03-14T09:05Z"},
		{"2006-01-02T15:04:05.999999999", "2025-03-14T09:05:03.5"},
		{"2006-01-02T15:04:05.999999999", "2025-03-14T09:05:03"},
		{"2006-01-02 15:04:05", "2025-03-14 09:05:03.25"},
		{"15:04", "09:05"},
		{"15:04", "9:5"},
		{"20060102-150405", "20250314-090503"},
		{"2006-01-02", "2024-02-29"},
		{"2006-01-02", "2023-02-29"},
		{"2006-01-02", "2025-04-31"},
		{time.RFC1123, "Fri, 14 Mar 2025 09:05:03 GMT"},
		{time.RFC1123, "Fri, 14 Mar 2025 09:05:03 CET"},
		{time.RFC1123, "Fri, 14 Mar 2025 09:05:03 EST"},
		{time.RFC1123, "Fri, 14 Mar 2025 09:05:03 XYZ"},
		{"Mon, 02 Jan 2006 15:04:05 GMT", "Fri, 14 Mar 2025 09:05:03 GMT"},
		{"Mon, 02 Jan 2006 15:04:05 GMT", "fri, 14 mar 2025 09:05:03 GMT"},
		{time.RFC850, "Friday, 14-Mar-25 09:05:03 UTC"},
		{time.RFC850, "Friday, 14-Mar-68 09:05:03 GMT+3"},
		{time.ANSIC, "Fri Mar 14 09:05:03 2025"},
		{time.ANSIC, "Fri Mar  4 09:05:03 2025"},
		{time.Kitchen, "3:04PM"},
		{time.Kitchen, "12:04AM"},
		{time.Kitchen, "13:04PM"},
		{"Jan _2 __2 2006", "Mar 14  73 2025"},
		{"002 2006", "060 2024"},
		{"002 2006", "366 2025"},
		{"2006-01-02T15:04:05Z0700", "2025-03-14T09:05:03+0100"},
		{"2006-01-02T15:04:05-07", "2025-03-14T09:05:03-03"},
		{"2006-01-02T15:04:05 MST", "2025-03-14T09:05:03 \xff"},
		{"2006-01-02", "2025-03-14é"},
	}
	for _, z := range append([]string{"-"}, zones...) {
		for _, c := range cases {
			var t time.Time
			var err error
			if z == "-" {
				t, err = time.Parse(c.layout, c.value)
			} else {
				loc, lerr := time.LoadLocation(z)
				must(lerr)
				t, err = time.ParseInLocation(c.layout, c.value, loc)
			}
			if err != nil {
				fmt.Fprintf(&b, "%s\t%s\t%s\terr %s\n", z, c.layout, c.value, err)
				continue
			}
			name, off := t.Zone()
			fmt.Fprintf(&b, "%s\t%s\t%s\tok %d %d %d %s\n", z, c.layout, c.value, t.Unix(), t.Nanosecond(), off, name)
		}
	}
	return b.String()
}
