/*
 * Checks finished packages from two sides: the project's own xar reader takes them apart in
 * Members, and bsdtar, gzip and cpio read the same bytes independently. Build makes a package in
 * memory from a callback that fills an open writer, and InfoOf pulls the package information out
 * of the result for comparison with literal XML. Other tests cover refused scripts, calls after
 * Close and the ways in which readerSize learns a size. The programs are called by absolute path,
 * so the machine must have them there.
 */
#include "common/apple/pkg/writer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "base/compress/compress.h"
#include "base/exec/exec.h"
#include "base/io/file.h"
#include "base/os.h"
#include "common/xar/xar.h"

namespace common::apple::pkg {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// A scratch folder, removed at the end.
struct TempDir {
  TempDir() {
    // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char d[] = "/tmp/qk-pkg-XXXXXX";
    EXPECT_NE(mkdtemp(d), nullptr);
    path = d;
  }
  // Run returns an error that tests false on success, hence EXPECT_FALSE; the same holds for the
  // writer's calls below.
  ~TempDir() { EXPECT_FALSE(base::exec::Command("/bin/rm", {"-rf", path}).Run()); }
  std::string Put(const std::string& name, std::string_view data) const {
    auto f = base::io::File::Create(path + "/" + name).value();
    EXPECT_FALSE(f->Write(data).err);
    return path + "/" + name;
  }
  std::string path;
};

// Runs a program with in as its standard input and returns what it printed. A failure is recorded
// under the program's name and gives an empty string, so the test goes on to its next check.
std::string Exec(const std::string& program, std::vector<std::string> args, std::optional<std::string> in = {},
                std::string dir = "") {
  auto cmd = base::exec::Command(program, std::move(args));
  cmd.Stdin = std::move(in);
  cmd.Dir = std::move(dir);
  // Listings give dates in UTC and English, whatever the machine's zone and
  // language.
  cmd.Env = std::vector<std::string>{"TZ=UTC"};
  auto out = cmd.Output();
  EXPECT_TRUE(out) << program << ": " << out.error().Message();
  return out.value_or("");
}

// The members of a package and their stored bytes, by our own reader.
struct Member {
  std::string name;
  std::string stored;
  std::string encoding;
};
std::vector<Member> Members(const std::string& pkg) {
  base::io::BytesReader r(pkg);
  auto reader = xar::NewReader(r).value();
  std::vector<Member> out;
  for (const auto& f : reader->Document().TOC->Files) {
    // Data->Offset counts from the start of the heap, so the heap's own offset is added to find
    // the bytes in pkg.
    std::string stored = pkg.substr(static_cast<size_t>(reader->HeapOffset() + f->Data->Offset),
                                    static_cast<size_t>(f->Data->Length));
    // The writer gives each member the same mode and owner, so they are checked here for all tests
    // that take a package apart.
    EXPECT_EQ(f->Mode, "644");
    EXPECT_EQ(f->UID, 0);
    EXPECT_EQ(f->GID, 0);
    out.push_back({f->Name, std::move(stored), f->Data->Encoding.Style});
  }
  return out;
}

// The two formats have different headers, so the caller must say which one it has. Compressed xar
// members are zlib streams although their encoding reads "application/x-gzip"; the Payload and
// Scripts archives are real gzip.
std::string Inflate(std::string_view data, bool gzip) {
  base::io::BytesReader r(data);
  auto d = gzip ? base::compress::NewGzipReader(r) : base::compress::NewZlibReader(r);
  return base::io::ReadAll(*d).value();
}

// A package of the configuration tool's shape.
std::string Build(const std::function<void(Writer&)>& fill) {
  // fill may change the preset Info fields, as Close reads them only afterwards. A failed ASSERT
  // inside fill leaves just that callback, so Close still runs and a package still comes back.
  base::io::StringWriter out;
  auto w = NewWriter(out).value();
  w->Info.Identifier = "com.example.configuration";
  w->Info.Version = "1.0";
  w->Info.InstallLocation = "/";
  fill(*w);
  EXPECT_FALSE(w->Close());
  return out.Take();
}

const std::string kDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

TEST(PkgWriter, PeersReadThePackage) {
  TempDir tmp;
  // 14 + 1500 = 1514 bytes, which is more than 1024 and so makes the installed size round up to 2.
  const std::string content = "configuration\n" + std::string(1500, 'c');
  std::string pkg = Build([&](Writer& w) {
    w.Info.Authentication = Authentication::kRoot;
    ASSERT_FALSE(w.WriteDirectory(".", 0755, 0, 80, {}));
    // The root has no time and shows as 1 January 1970 in the listing below; this one shows as 14
    // November 2023.
    ASSERT_FALSE(w.WriteDirectory("./etc", 0750, 0, 80, base::Unix(1700000000, 0)));
    base::io::StringReader src(content);
    ASSERT_FALSE(w.WriteFile("./etc/app.conf", 0640, 501, 20, base::Unix(1700000000, 0), src));
    base::io::StringReader script("#!/bin/sh\nexit 0\n");
    ASSERT_FALSE(w.WriteScript(ScriptKind::kPostInstall, 60, 0, script));
  });
  std::string file = tmp.Put("p.pkg", pkg);

  // Members in order, each with its size before storing.
  std::vector<Member> m = Members(pkg);
  ASSERT_EQ(m.size(), 4u);
  std::string want;
  for (const Member& x : m) {
    // bsdtar lists a compressed member by its inflated size, so the stored length serves only for
    // members kept as they are.
    size_t size = x.encoding == "application/x-gzip" ? Inflate(x.stored, false).size() : x.stored.size();
    // Each line becomes a pattern: runs of blanks may have any length, and the date is left open
    // but can't run past the end of its line.
    want += "-rw-r--r-- +1 0 +0 +" + std::to_string(size) + " [^\n]* " + x.name + "\n";
  }
  EXPECT_THAT(Exec("/usr/bin/bsdtar", {"-tvf", file}), ::testing::MatchesRegex(want));
  // want was built in the order our reader found, so the match above proves only that both readers
  // agree. This one pins the order itself.
  EXPECT_THAT(want, ::testing::MatchesRegex(".*PackageInfo.*Bom.*Payload.*Scripts.*"));
  // The three files are two directories and one file, and (1514 + 1023) / 1024 gives 2. The
  // script's running time of 0 leaves no attribute, while its timeout of 60 does.
  EXPECT_EQ(Exec("/usr/bin/bsdtar", {"-xOf", file, "PackageInfo"}),
            kDecl +
                "<pkg-info format-version=\"2\" identifier=\"com.example.configuration\" version=\"1.0\" "
                "install-location=\"/\" relocatable=\"false\" postinstall-action=\"none\" auth=\"root\">"
                "<payload numberOfFiles=\"3\" installKBytes=\"2\"></payload>"
                "<scripts><postinstall file=\"./postinstall\" timeout=\"60\"></postinstall></scripts></pkg-info>");

  std::string payload = Exec("/usr/bin/gzip", {"-dc"}, Exec("/usr/bin/bsdtar", {"-xOf", file, "Payload"}));
  // Numeric owners keep the listing free of the machine's own user and group names.
  EXPECT_EQ(Exec("/usr/bin/cpio", {"-itv", "--quiet", "--numeric-uid-gid"}, payload),
            "drwxr-xr-x   0 0        80              0 Jan  1  1970 .\n"
            "drwxr-x---   0 0        80              0 Nov 14  2023 ./etc\n"
            "-rw-r-----   0 501      20           1514 Nov 14  2023 ./etc/app.conf\n");
  std::string into = tmp.path + "/root";
  Exec("/bin/mkdir", {into});
  // The names in the archive are relative, so cpio has to run inside the new folder to unpack
  // there.
  Exec("/usr/bin/cpio", {"-idm", "--quiet"}, payload, into);
  EXPECT_EQ(base::ReadFile(into + "/etc/app.conf").value(), content);

  std::string scripts = Exec("/usr/bin/gzip", {"-dc"}, Exec("/usr/bin/bsdtar", {"-xOf", file, "Scripts"}));
  EXPECT_EQ(Exec("/usr/bin/cpio", {"-it", "--quiet"}, scripts), ".\n./postinstall\n");
  // The leading dash marks a regular file; the "." entry, also 0700, would show as drwx------ and
  // can't satisfy this.
  EXPECT_THAT(Exec("/usr/bin/cpio", {"-itv", "--quiet"}, scripts), HasSubstr("-rwx------"));

  // The members as stored: zlib for the XML and the bill, the archives as
  // they are; the bill lists what the payload holds.
  EXPECT_EQ(m[0].encoding, "application/x-gzip");
  EXPECT_EQ(m[1].encoding, "application/x-gzip");
  EXPECT_EQ(m[2].encoding, "application/octet-stream");
  EXPECT_EQ(m[3].encoding, "application/octet-stream");
  std::string bom = Inflate(m[1].stored, false);
  EXPECT_EQ(bom.substr(0, 8), "BOMStore");
  // The explicit length of 9 takes in the zero byte after the eight letters, which a plain literal
  // would lose.
  EXPECT_THAT(bom, HasSubstr(std::string("app.conf\0", 9)));
  // Our gzip reader and the gzip program must get the same archive out of the member.
  EXPECT_EQ(Inflate(m[2].stored, true), payload);
  // Equal inputs, equal packages.
  EXPECT_EQ(pkg, Build([&](Writer& w) {
              w.Info.Authentication = Authentication::kRoot;
              ASSERT_FALSE(w.WriteDirectory(".", 0755, 0, 80, {}));
              ASSERT_FALSE(w.WriteDirectory("./etc", 0750, 0, 80, base::Unix(1700000000, 0)));
              // The readers are made anew, because the first build has read its own to the end.
              base::io::StringReader src(content);
              ASSERT_FALSE(w.WriteFile("./etc/app.conf", 0640, 501, 20, base::Unix(1700000000, 0), src));
              base::io::StringReader script("#!/bin/sh\nexit 0\n");
              ASSERT_FALSE(w.WriteScript(ScriptKind::kPostInstall, 60, 0, script));
            }));
}

// The package information as written, from our own reading of the member.
std::string InfoOf(const std::string& pkg) { return Inflate(Members(pkg)[0].stored, false); }

TEST(PkgWriter, PackageInformation) {
  // The root and one file of n bytes.
  auto fileOf = [](size_t n) {
    // n is captured by value, since the returned function is called after fileOf has ended.
    return [n](Writer& w) {
      ASSERT_FALSE(w.WriteDirectory(".", 0755, 0, 0, {}));
      base::io::StringReader src(std::string(n, 'x'));
      ASSERT_FALSE(w.WriteFile("./f", 0644, 0, 0, {}, src));
    };
  };
  struct Case {
    std::string name;
    std::function<void(Writer&)> fill;
    std::string want;  // what the pkg-info element holds after the declaration
  } cases[] = {
      {"root alone",
       [](Writer& w) { ASSERT_FALSE(w.WriteDirectory(".", 0755, 0, 0, {})); },
       "<pkg-info format-version=\"2\" identifier=\"com.example.configuration\" version=\"1.0\" install-location=\"/\" "
       "relocatable=\"false\" postinstall-action=\"none\" auth=\"none\"><payload numberOfFiles=\"1\" "
       "installKBytes=\"1\"></payload></pkg-info>"},
      {"1024 bytes", fileOf(1024), "numberOfFiles=\"2\" installKBytes=\"1\""},
      {"1025 bytes", fileOf(1025), "numberOfFiles=\"2\" installKBytes=\"2\""},
      {"nothing in the payload keeps the caller's",
       [](Writer& w) { w.Info.Payload = Payload{7, 9, "/x"}; },
       "<payload numberOfFiles=\"7\" installKBytes=\"9\" external-root=\"/x\"></payload>"},
      {"every attribute",
       [](Writer& w) {
         // No entry is added to the payload here, so the expected element closes straight after
         // its attributes, without a payload element.
         PackageInfo& i = w.Info;
         i.GeneratorVersion = "g";
         i.MinimumSystemVersion = "10.15";
         i.OverwritePermissions = i.FollowSymlinks = i.PreserveExtendedAttributes = i.Relocatable = true;
         i.UseHFSPlusCompression = i.DeleteObsoleteLanguages = i.RequiresDistributionCheck = true;
         i.PostInstallAction = PostInstallAction::kRestart;
         i.Authentication = Authentication::kRoot;
       },
       "<pkg-info format-version=\"2\" generator-version=\"g\" identifier=\"com.example.configuration\" "
       "version=\"1.0\" install-location=\"/\" minimumSystemVersion=\"10.15\" overwrite-permissions=\"true\" "
       "followSymLinks=\"true\" preserve-xattr=\"true\" relocatable=\"true\" useHFSPlusCompression=\"true\" "
       "deleteObsoleteLanguages=\"true\" postinstall-action=\"restart\" auth=\"root\" "
       "requires-distribution-check=\"true\"></pkg-info>"},
      {"numbers outside the enumerations",
       [](Writer& w) {
         // Neither number has a name in its enumeration; the attributes are still written, with
         // empty text, and Close succeeds.
         w.Info.PostInstallAction = 9;
         w.Info.Authentication = 2;
       },
       "postinstall-action=\"\" auth=\"\""},
      {"lists",
       [](Writer& w) {
         // The second bundle is left at its defaults and still gives an element, only without
         // attributes. A false search flag is likewise not written, as the relocate entry shows.
         w.Info.Bundle = {{"a.b", "./A.app", "1.0", "", true, "", ""}, {}};
         w.Info.Relocate.Bundles = {{"a.b", "", "", "", false, "", ""}};
         w.Info.Patch.Files = {{"./x", "0a", "1b"}};
         w.Info.Groups.Groups = {"g1", "g2"};
       },
       "<bundle id=\"a.b\" path=\"./A.app\" CFBundleShortVersionString=\"1.0\" search=\"true\"></bundle>"
       "<bundle></bundle><relocate><bundle id=\"a.b\"></bundle></relocate><patch><file path=\"./x\">"
       "<requiredSha1>0a</requiredSha1><sha_1>1b</sha_1></file></patch><groups><group>g1</group>"
       "<group>g2</group></groups></pkg-info>"},
  };
  for (const Case& c : cases) {
    std::string info = InfoOf(Build(c.fill));
    EXPECT_TRUE(info.starts_with(kDecl)) << c.name;
    // want is looked for anywhere in the text, so a case can give just the part it is about.
    EXPECT_THAT(info, HasSubstr(c.want)) << c.name;
    // No case adds a script, so the element must be absent, not present and empty.
    EXPECT_THAT(info, ::testing::Not(HasSubstr("<scripts"))) << c.name;
    // Empty lists write nothing at all.
    if (c.name != "lists") {
      EXPECT_THAT(info, ::testing::Not(HasSubstr("bundle"))) << c.name;
      EXPECT_THAT(info, ::testing::Not(HasSubstr("groups"))) << c.name;
    }
  }
}

TEST(PkgWriter, MembersAndScripts) {
  std::string plain = Build([](Writer& w) { ASSERT_FALSE(w.WriteDirectory(".", 0755, 0, 0, {})); });
  std::vector<Member> m = Members(plain);
  std::vector<std::string> names;
  for (const Member& x : m) names.push_back(x.name);
  // Without a script there is no Scripts member at all, as opposed to an empty archive.
  EXPECT_THAT(names, ElementsAre("PackageInfo", "Bom", "Payload"));

  std::string both = Build([](Writer& w) {
    base::io::StringReader pre("pre"), post("post");
    ASSERT_FALSE(w.WriteScript(ScriptKind::kPreInstall, 0, 5, pre));
    ASSERT_FALSE(w.WriteScript(ScriptKind::kPostInstall, 10, 0, post));
    base::io::StringReader again("again");
    // Both refusals return before the source is sized or read, so the same reader serves twice and
    // the archive stays whole for the Close in Build.
    EXPECT_EQ(w.WriteScript(ScriptKind::kPostInstall, 0, 0, again), ErrScriptAlreadyWritten);
    EXPECT_EQ(w.WriteScript(static_cast<ScriptKind>(2), 0, 0, again), ErrUnknownScript);
  });
  // A zero is left out of the XML: the first script has no timeout and the second no running time.
  EXPECT_THAT(InfoOf(both), HasSubstr("<scripts><preinstall file=\"./preinstall\" estimatedRunningTime=\"5\">"
                                      "</preinstall><postinstall file=\"./postinstall\" timeout=\"10\">"
                                      "</postinstall></scripts>"));

  // An unknown kind alone still writes the folder entry first.
  base::io::StringWriter sink;
  auto sw = NewScriptsWriter(sink).value();
  base::io::StringReader s("x");
  EXPECT_EQ(sw->WriteScript(static_cast<ScriptKind>(2), 0, 0, s), ErrUnknownScript);
  EXPECT_FALSE(sw->IsEmpty());
  EXPECT_FALSE(sw->Close());
  std::string archive = Inflate(sink.str(), true);
  // Four octal fields of six digits open the cpio header: the magic 070707, device 000000, inode
  // 000001 and mode 040700, a directory with permissions 0700.
  EXPECT_EQ(archive.substr(0, 6 + 6 + 6 + 6), "070707000000000001040700");
  // The length of 2 keeps the zero byte that ends the name in the archive.
  EXPECT_THAT(archive, HasSubstr(std::string(".\0", 2)));
}

TEST(PkgWriter, ClosingAndSources) {
  base::io::StringWriter out;
  auto w = NewWriter(out).value();
  // A writer that was given nothing still closes and produces an archive.
  EXPECT_FALSE(w->Close());
  EXPECT_FALSE(out.str().empty());
  EXPECT_EQ(w->Close(), ErrWriterAlreadyClosed);
  EXPECT_EQ(w->WriteDirectory(".", 0755, 0, 0, {}), ErrWriterAfterClose);
  base::io::StringReader src("x");
  EXPECT_EQ(w->WriteFile("./x", 0644, 0, 0, {}, src), ErrWriterAfterClose);

  // A file already read in part is sized by its whole length, and then
  // ends early.
  TempDir tmp;
  auto f = base::io::File::Open(tmp.Put("data", "0123456789")).value();
  char three[3];
  ASSERT_EQ(f->Read(three).n, 3u);
  base::io::StringWriter sink;
  auto w2 = NewWriter(sink).value();
  ASSERT_FALSE(w2->WriteDirectory(".", 0755, 0, 0, {}));
  // The header promises 10 bytes but only 7 are left after the read above, so the copy reports the
  // early end. w2 is never closed, so nothing goes to sink.
  EXPECT_EQ(w2->WriteFile("./data", 0644, 0, 0, {}, *f), base::io::ErrEOF);

  // Each way of learning a size.
  class sized final : public base::io::Reader, public base::io::Sizer {
   public:
    // Reading gives nothing, so the 42 expected below can come only from Size.
    base::io::IOResult Read(std::span<char>) override { return {0, base::io::ErrEOF}; }
    int64_t Size() const override { return 42; }
  } s;
  EXPECT_EQ(readerSize(s).value().size, 42);
  // The source itself is handed back; no copy in memory is made.
  EXPECT_EQ(readerSize(s).value().reader, &s);
  base::io::BytesReader seekable("seekable");
  EXPECT_EQ(readerSize(seekable).value().size, 8);
  EXPECT_EQ(seekable.Len(), 8u);  // left where it was
  class streamOnly final : public base::io::Reader {
   public:
    // Only Read is offered, although the reader inside can do more. The casts in readerSize all
    // fail, and the bytes have to be read into memory.
    base::io::IOResult Read(std::span<char> p) override { return r.Read(p); }
    base::io::BytesReader r{"stream"};
  } stream;
  auto read = readerSize(stream).value();
  EXPECT_EQ(read.size, 6);
  // The stream was used up while its size was learnt. These bytes come from the copy that read
  // owns, so read must be alive here.
  EXPECT_EQ(base::io::ReadAll(*read.reader).value(), "stream");
}

}  // namespace
}  // namespace common::apple::pkg
