// Test fixture of the browser interface as the daemon serves it: the engine
// on a fake clock with the platform stand-in (enginetest::Harness), the
// service hub over it (the schedule API behind the daemon's sentry, mounted
// at "/api/" on the loopback listener set, whose default right is
// "universal"), and the view logic over the test folder's "classic-ui" and
// the front on the same listener set, as the hub builds them in
// regression-test mode; curl is the client, with the daemon's CA and, when
// asked, a client certificate of an administrator signed the way the notary
// signs them.
//
//   class EventStoreView : public ui::testing::Browser {};
//   TEST_F(EventStoreView, ListsTheDevicesEvents) {
//     Put(".host", {Event("a", "Wake")});
//     auto got = Curl("/event-store");
//     EXPECT_EQ(got.status, 200);
//   }
//
// Put and Events reach the engine on the run loop. The fixture's clock is
// the harness's: Clock().Set moves the time every request sees.
#pragma once

#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "api/defaults/defaults.h"
#include "authentication/authentication_testing.h"
#include "base/exec/exec.h"
#include "base/strings.h"
#include "base/x509/x509.h"
#include "certificate/certificate_testing.h"
#include "client/client.h"
#include "enginetest/harness.h"
#include "events/domains/domains.h"
#include "events/events.h"
#include "logging/logging.h"
#include "network/servers/servers.h"
#include "softwareupdate/softwareupdate.h"
#include "specification/inmemory/records.h"
#include "ui/classic/classic.h"
#include "ui/defaults/defaults.h"
#include "ui/specification/inmemory/records.h"
#include "ui/ui.h"

namespace ui::testing {

using EventPtr = std::shared_ptr<::specification::inmemory::Event>;

// Counts the broadcasts of the broadcasters it observes, by name.
class Heard final : public broadcast::Observer {
 public:
  base::Error BroadcasterDidNotify(const base::Context&, broadcast::BroadcastController&, broadcast::Broadcaster,
                                   std::string_view name, const broadcast::Info&) override {
    ++count[std::string(name)];
    return {};
  }
  std::map<std::string, int> count;
};

// The value of the form's input of that name ("" when it has none).
inline std::string InputOf(const std::shared_ptr<::ui::specification::inmemory::Form>& form, std::string_view name) {
  if (!form || !form->PrivateInputs) return "";
  for (const auto& in : *form->PrivateInputs) {
    if (in->PrivateName == name) return in->PrivateValue;
  }
  return "";
}

// What curl received: the status (0: no answer), the head as sent (lines
// ended by CRLF) and the body.
struct Reply {
  int status = 0;
  std::string head;
  std::string body;

  // The value of the first header field of that name (any case), or "".
  std::string Header(std::string_view name) const {
    const std::string want = base::ToLowerASCII(name) + ":";
    for (std::string_view line : base::Split(head, "\r\n")) {
      if (base::ToLowerASCII(line.substr(0, want.size())) == want) {
        return std::string(base::TrimSpace(line.substr(want.size())));
      }
    }
    return "";
  }
};
inline void PrintTo(const Reply& r, std::ostream* os) { *os << r.status << " " << ::testing::PrintToString(r.body); }

// An interface-model form as "id method action name=value...", each part
// empty when absent; "no form" for none.
inline std::string FormText(const std::shared_ptr<::ui::specification::inmemory::Form>& f) {
  if (!f) return "no form";
  std::string out = (f->PrivateId ? f->PrivateId->String() : "") + " " + f->PrivateMethod.value_or("") + " " +
                    f->PrivateAction.value_or("");
  for (const auto& in : f->PrivateInputs.value_or(std::vector<std::shared_ptr<::ui::specification::inmemory::Input>>{})) {
    out += " " + in->PrivateName + "=" + in->PrivateValue;
  }
  return out;
}

// One request by curl.
struct Call {
  std::string method = "GET";
  // The interface model answers JSON for exactly this Accept header.
  std::vector<std::string> headers = {"Accept: application/json"};
  // Multipart form fields as curl's -F takes them ("id=abc",
  // "schedule=@/path;filename=b").
  std::vector<std::string> form;
  // A body sent as it is, in place of a form (with a Content-Type among
  // the headers).
  std::optional<std::string> body;
  // An administrator's client certificate.
  bool certificate = false;
  // A cookie jar that curl reads and writes: its requests share one client
  // session.
  std::string cookies;
  // Connects over this unix socket instead of the URL's address.
  std::string unixSocket;
};

// A curl that keeps reading a streamed answer until told to stop.
class Stream {
 public:
  explicit Stream(std::vector<std::string> args) {
    cmd_ = base::exec::Command("/usr/bin/curl", std::move(args));
    out_ = cmd_.StdoutPipe().value();
    EXPECT_FALSE(cmd_.Start());
  }
  ~Stream() {
    (void)cmd_.Kill();
    (void)cmd_.Wait();
  }
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  // Reads until the body holds text, curl ends, or twenty seconds pass;
  // gives the body so far.
  std::string Until(std::string_view text) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (Body().find(text) == std::string::npos && !ended_) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{out_->fd(), POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buf[4096];
      auto got = out_->Read(std::span<char>(buf, sizeof buf));
      if (got.n == 0) ended_ = true;
      all_.append(buf, got.n);
    }
    return Body();
  }
  std::string Head() const { return all_.substr(0, all_.find("\r\n\r\n")); }
  std::string Body() const {
    size_t at = all_.find("\r\n\r\n");
    return at == std::string::npos ? "" : all_.substr(at + 4);
  }

 private:
  base::exec::Cmd cmd_;
  base::exec::PipePtr out_;
  std::string all_;
  bool ended_ = false;
};

// An access check that grants exactly the names it holds; no request has a
// user.
class NamedRights final : public ::ui::classic::SentryWithUserID {
 public:
  explicit NamedRights(std::set<std::string> granted) : granted_(std::move(granted)) {}
  base::Error Enforce(const base::Context&, const std::vector<std::string>& names) const override {
    for (const std::string& n : names) {
      if (!granted_.contains(n)) return base::New("refused " + n);
    }
    return {};
  }
  base::Result<std::string> UserID(const base::Context&) const override {
    return std::unexpected(authentication::ErrAuthorisationRequired);
  }

 private:
  std::set<std::string> granted_;
};

class Browser : public ::testing::Test, public authentication::testing::Services {
 protected:
  void SetUp() override {
    network::servers::SetStopTimeout(500 * base::Millisecond);
    // The certificate's account is checked through the stand-in's PAM on
    // the machine the engine runs on.
    for (const char* f : {"pam.d", "pam-check", "accounts.json"}) {
      std::filesystem::remove_all(h.Folder() + "/" + f);
      std::filesystem::copy(machine.File(f), h.Folder() + "/" + f,
                            std::filesystem::copy_options::recursive | std::filesystem::copy_options::copy_symlinks);
    }
    ASSERT_FALSE(api::defaults::SetDynamicDefaults());
    ASSERT_FALSE(ui::defaults::SetDynamicDefaults());
    folder = h.Folder() + "/classic-ui";

    // As the service hub builds them, before the loop runs.
    logService = logging::New(h.Context(), h.Broadcast(), logger, nullptr, {});
    // In regression-test mode, over the harness's folder: the users' states
    // live in its "classic-ui".
    auto hubMade = client::New(h.Context(), h.Loop(), h.Broadcast(), h.Engine(), h.Folder() + "/notary", *logService,
                               nullptr, "1.2.3", "20261016.134205", h.Folder(), logger);
    ASSERT_TRUE(hubMade) << hubMade.error().Message();
    hub = std::move(*hubMade);
    classic = hub->classicUI;
    front = hub->userInterface;

    // The daemon's certificate as its state file restores it, with the
    // program's one key: the listener set would make a key for every test.
    ASSERT_FALSE(hub->Certificates->RestoreFromPropertyList(h.Context(), ::certificate::testing::SavedState(h.Context())));
    ASSERT_FALSE(hub->local->SetNetwork(h.Context(), "local", ::specification::ProtocolFamily::kIPv4, "127.0.0.1",
                                        std::nullopt, std::nullopt, nullptr, {}, {}));
    auto sockets = hub->local->Sockets(h.Context());
    ASSERT_TRUE(sockets) << sockets.error().Message();
    for (auto& socket : *sockets) {
      if (socket->PrivateURLs && !socket->PrivateURLs->empty()) url = socket->PrivateURLs->front();
    }
    ASSERT_FALSE(url.empty());
    auto tls = hub->Certificates->SelfSignedCertificate(h.Context());
    ASSERT_TRUE(tls) << tls.error().Message();
    std::ofstream(h.Folder() + "/ca.pem") << base::x509::EncodePEM("CERTIFICATE", (*tls)->Leaf.Raw());
    admin = authentication::testing::ClientCertificate::Issue(h.Context(), *tls, self);
    std::ofstream(h.Folder() + "/cert.pem") << admin.pem;
    std::ofstream(h.Folder() + "/key.pem") << admin.keyPEM;
    h.Settle();
  }

  void TearDown() override {
    // A failed test shows what the daemon logged.
    if (HasFailure()) {
      for (const auto& line : log->Lines()) {
        std::string text = line.message;
        for (const auto& [k, v] : line.attrs) text += " " + k + "=" + v;
        std::cerr << "log: " << text << "\n";
      }
    }
    if (front) {
      EXPECT_FALSE(front->Shutdown());
    }
    if (classic) {
      EXPECT_FALSE(classic->Shutdown(h.Context()));
    }
    if (hub) {
      EXPECT_FALSE(hub->Shutdown(h.Context()));
    }
    // Observations change on the loop only.
    h.OnLoop([&] {
      front.reset();
      classic.reset();
      hub.reset();
    });
  }

  // Another view logic over the folder and a front over it, mounted on
  // muxer (on the loop, or before it runs): the daemon started again.
  void Build() {
    auto made = ui::classic::New(h.Broadcast(), "1.2.3", "20261016.134205", folder,
                                 ui::classic::WithUserID(hub->sentry), hub->authenticatorAPI, hub->API, "/uii",
                                 logger.WithGroup("classicui"));
    ASSERT_TRUE(made) << made.error().Message();
    classic = *made;
    auto built = ui::New(h.Broadcast(), classic, h.Loop(), *muxer, logger.WithGroup("ui"), commits);
    ASSERT_TRUE(built) << built.error().Message();
    front = std::move(*built);
  }

  // A second view logic over the same schedule, whose access check grants
  // the names given; its links are the route names behind "/".
  std::shared_ptr<::ui::classic::Classic> WithRights(std::set<std::string> granted) {
    auto made = ::ui::classic::New(h.Broadcast(), "1.2.3", "20261016.134205", h.Folder() + "/rights-ui",
                                   std::make_shared<NamedRights>(std::move(granted)), hub->authenticatorAPI, hub->API,
                                   "/uii", logger.WithGroup("rights"));
    EXPECT_TRUE(made) << made.error().Message();
    made.value()->SetHRefFunc([](const ::common::specification::runtime::Element& e) {
      auto route = e.To<std::string>();
      return ::common::specification::runtime::web::HRefResult{"/" + route.value_or("linked"), 200, {}};
    });
    return *made;
  }

  // The daemon stopped and started again over the same folder: the view
  // logic and its front written out and built anew. The new front mounts
  // in the process only, the old one's routes staying on the listener set.
  void Restart() {
    EXPECT_FALSE(front->Shutdown());
    EXPECT_FALSE(classic->Shutdown(h.Context()));
    h.OnLoop([&] {
      front.reset();
      classic.reset();
    });
    struct serveMux final : ui::Muxer {
      void Handle(std::string_view pattern, base::http::Handler handler) override { (void)m.Handle(pattern, handler); }
      void ServeHTTP(base::http::ResponseWriter& w, base::http::Request& r) override { m.ServeHTTP(w, r); }
      base::http::ServeMux m;
    };
    muxer = std::make_unique<serveMux>();
    h.OnLoop([&] { Build(); });
  }

  // ---- The schedule ----

  static EventPtr Event(std::string uniqueID, std::string name) {
    auto e = std::make_shared<::specification::inmemory::Event>();
    e->PrivateUniqueID = ::specification::UniqueID(std::move(uniqueID));
    e->PrivateName = std::move(name);
    return e;
  }
  // Stores the events in the domain, which is made (as a server's) when
  // the engine has none of that name; each completed with its defaults
  // first, as the schedule API completes what it stores.
  void Put(const std::string& domain, const std::vector<EventPtr>& events) {
    h.OnLoop([&] {
      engine::Engine& e = h.Engine();
      ::specification::UniqueID id(domain);
      if (!e.Domains->TypeOf(id)) {
        ASSERT_FALSE(e.Domains->SetWithTypeServer(id, "server " + domain, ::specification::UniqueID("source")));
      }
      for (const EventPtr& event : events) {
        base::Error err = event->ExpandDefaults_(h.Context());
        ASSERT_FALSE(err) << err.Message();
        err = e.Events->Set(id, event);
        ASSERT_FALSE(err) << err.Message();
      }
    });
  }
  // Every stored event of every domain, in the store's order, each with its
  // domain.
  std::vector<EventPtr> Events() {
    std::vector<EventPtr> out;
    h.OnLoop([&] {
      auto listed = h.Engine().Events->List();
      ASSERT_TRUE(listed) << listed.error().Message();
      for (const auto& e : *listed) {
        out.push_back(std::dynamic_pointer_cast<::specification::inmemory::Event>(e));
      }
    });
    return out;
  }
  // "<domain>/<unique ID>/<name>" of each stored event.
  std::vector<std::string> Listed() {
    std::vector<std::string> out;
    for (const EventPtr& e : Events()) {
      out.push_back((e->PrivateDomain ? e->PrivateDomain->value : "") + "/" +
                    (e->PrivateUniqueID ? e->PrivateUniqueID->value : "") + "/" + e->PrivateName.value_or(""));
    }
    return out;
  }

  // The update service's state as the state file restores it (the
  // fixture's revision, so a version found is kept).
  void RestoreUpdate(::specification::UpdateBehaviour automatic, std::optional<std::string> available,
                     std::optional<base::Time> last = std::nullopt, std::optional<base::Time> next = std::nullopt) {
    h.OnLoop([&] {
      base::Error err = hub->softwareUpdate->RestoreFromPropertyList(
          h.Context(), base::reflect::Any(softwareupdate::softwareupdatePropertyList{
                           automatic, "20261016.134205", std::move(available), last, next}));
      ASSERT_FALSE(err) << err.Message();
    });
  }

  // ---- Requests ----

  // The context of a request of the administrator's over TLS, for calling
  // the view logic directly (on the loop).
  const base::Context& Admin() {
    if (!session) {
      session = std::make_unique<authentication::testing::Session>(
          h.Context(), nullptr, std::vector{::specification::AuthorisationRule::kUniversal},
          std::vector<std::string>{admin.der});
    }
    return session->ctx;
  }

  Reply Curl(const std::string& path, Call call = {}) {
    std::vector<std::string> args = {"-sS", "--http1.1", "--cacert", h.Folder() + "/ca.pem", "-D", "-", "-w",
                                     "\n%{http_code}", "-X", call.method, "-H", "Expect:"};
    if (call.certificate) {
      args.insert(args.end(), {"--cert", h.Folder() + "/cert.pem", "--key", h.Folder() + "/key.pem"});
    }
    if (!call.cookies.empty()) args.insert(args.end(), {"-b", call.cookies, "-c", call.cookies});
    if (!call.unixSocket.empty()) args.insert(args.end(), {"--unix-socket", call.unixSocket});
    for (const std::string& header : call.headers) args.insert(args.end(), {"-H", header});
    for (const std::string& field : call.form) args.insert(args.end(), {"-F", field});
    if (call.body) args.insert(args.end(), {"--data-binary", *call.body});
    args.push_back(url + path);
    auto out = base::exec::Command("/usr/bin/curl", args).Output();
    if (!out) return {};
    Reply r;
    size_t cut = out->rfind('\n');
    r.status = std::atoi(out->c_str() + cut + 1);
    std::string all = out->substr(0, cut);
    // The last head: a redirection followed by curl is not followed here.
    size_t end = all.find("\r\n\r\n");
    r.head = all.substr(0, end == std::string::npos ? all.size() : end);
    r.body = end == std::string::npos ? "" : all.substr(end + 4);
    return r;
  }
  // A POST of the form fields (multipart) as an administrator.
  Reply Post(const std::string& path, std::vector<std::string> form) {
    Call call;
    call.method = "POST";
    call.form = std::move(form);
    call.certificate = true;
    return Curl(path, std::move(call));
  }
  // A file of the folder's, for -F "name=@path".
  std::string File(const std::string& name, const std::string& bytes) {
    std::string path = h.Folder() + "/upload-" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  std::unique_ptr<Stream> OpenStream(const std::string& path = "/") {
    return std::make_unique<Stream>(std::vector<std::string>{"-sS", "-N", "--http1.1", "-D", "-", "--cacert",
                                                             h.Folder() + "/ca.pem", "-H",
                                                             "Accept: text/event-stream", url + path});
  }
  // Waits until n streams of the front are open.
  void Opened(size_t n) {
    for (int i = 0; i < 2000 && front->Stream().Pending().size() != n; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(front->Stream().Pending().size(), n);
  }

  enginetest::Harness h{base::SystemClock()->Now().Truncate(base::Second)};
  std::string folder;
  std::unique_ptr<logging::Logger> logService;
  std::unique_ptr<client::Client> hub;
  std::unique_ptr<ui::Muxer> muxer;
  std::shared_ptr<ui::classic::Classic> classic;
  std::shared_ptr<ui::UserInterface> front;
  // What the next Build's front waits for before it answers an action
  // (none: nothing).
  std::shared_ptr<internal::Commits> commits;
  authentication::testing::ClientCertificate admin;
  std::unique_ptr<authentication::testing::Session> session;
  std::string url;
};

}  // namespace ui::testing
