#pragma once

namespace base::testdata {

// The running test binary's test data: the absolute path of its package's
// testdata folder. The build writes it into a small source of its own in
// each test binary whose package has one, so that no test object carries
// the checkout's path (which would keep the compiler cache from sharing
// them between checkouts).
extern const char kFolder[];

}  // namespace base::testdata
