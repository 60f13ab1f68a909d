// Test helper of the desktop programs: a notarised session's peer without
// a daemon. A TLS server answers each path with the page a test chose
// (404 otherwise) and holds the event stream open at its path; the
// daemon's own notary hands out the server's URL at FOLDER/notary.
//
//   local::testing::PageServer server("/stream");
//   server.Serve("/status", {200, "application/json", R"({"text":"on"})"});
//   auto notary = KIVOQKLNotary::notaryWithPath(server.NotaryPath());
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QImage>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "authentication/notary/notary.h"
#include "base/context.h"
#include "base/time.h"
#include "certificate/certificate.h"
#include "network/http/tls_testing.h"

namespace local::testing {

struct Page {
  int status = 200;
  std::string contentType = {};
  std::string body = {};
  base::Duration delay = {};
  // A body cut short of the length it declares: the transfer fails.
  bool truncated = false;
  // The "Location" of a redirection.
  std::string location = {};
};

class PageServer {
 public:
  // Answers a request itself when it returns true.
  using Special = std::function<bool(base::http::ResponseWriter&, base::http::Request&)>;

  explicit PageServer(std::string streamPath, Special special = nullptr)
      : streamPath_(std::move(streamPath)), special_(std::move(special)) {
    char tmpl[] = "/tmp/qk-served.XXXXXX";
    dir = ::mkdtemp(tmpl);
    served_ = std::make_unique<network::http::testing::TLSServed>(
        [this](base::http::ResponseWriter& w, base::http::Request& r) { handle(w, r); }, ca_.cert);
    notary_ = authentication::notary::New(base::Background(), NotaryPath(), base::Logger()).value();
    auto signing = std::make_shared<certificate::TLSCertificate>();
    signing->Leaf = *base::x509::ParseCertificate(ca_.der);
    signing->Certificate = {ca_.der};
    signing->PrivateKey = ca_.key;
    EXPECT_FALSE(notary_->SetCertificate(signing));
    notary_->SetURL({served_->URL("")});
  }
  ~PageServer() {
    notary_.reset();
    served_.reset();
    std::filesystem::remove_all(dir);
  }
  PageServer(const PageServer&) = delete;
  PageServer& operator=(const PageServer&) = delete;

  std::string NotaryPath() const { return dir + "/notary"; }
  void Serve(const std::string& path, Page page) {
    std::lock_guard lock(mu_);
    pages_[path] = std::move(page);
  }
  bool StreamOpened() {
    std::lock_guard lock(mu_);
    return streamOpened_;
  }
  // The "Accept" header of the last request of path.
  std::string Accepted(const std::string& path) {
    std::lock_guard lock(mu_);
    return accepted_[path];
  }
  // The pages asked for since the last call ("METHOD /path"), in order.
  std::vector<std::string> Requests() {
    std::lock_guard lock(mu_);
    return std::exchange(requests_, {});
  }

  std::string dir;

 private:
  void handle(base::http::ResponseWriter& w, base::http::Request& r) {
    if (r.url.path == streamPath_) {
      {
        std::lock_guard lock(mu_);
        streamOpened_ = true;
      }
      (void)w.Flush();
      (void)base::Sleep(r.Context(), 60 * base::Second);
      return;
    }
    if (special_ && special_(w, r)) return;
    Page page{404, "text/plain", "no such page"};
    {
      std::lock_guard lock(mu_);
      accepted_[r.url.path] = r.header.Get("Accept");
      requests_.push_back(r.method + " " + r.url.path);
      if (auto it = pages_.find(r.url.path); it != pages_.end()) page = it->second;
    }
    if (page.delay > base::Duration()) (void)base::Sleep(r.Context(), page.delay);
    if (!page.contentType.empty()) w.Header().Set("Content-Type", page.contentType);
    if (page.truncated) w.Header().Set("Content-Length", std::to_string(page.body.size() + 100));
    if (!page.location.empty()) w.Header().Set("Location", page.location);
    w.WriteHeader(page.status);
    (void)w.Write(page.body);
  }

  const std::string streamPath_;
  const Special special_;
  network::http::testing::Authority ca_ = network::http::testing::Authority::Make("ca");
  std::mutex mu_;
  std::map<std::string, Page> pages_;
  std::map<std::string, std::string> accepted_;
  std::vector<std::string> requests_;
  bool streamOpened_ = false;
  std::unique_ptr<authentication::notary::Notary> notary_;
  std::unique_ptr<network::http::testing::TLSServed> served_;
};

// A black picture of that size as PNG.
inline std::string PNG(int width, int height) {
  QImage image(width, height, QImage::Format_ARGB32);
  image.fill(Qt::black);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes.toStdString();
}

// Runs the main loop until done holds (at most seconds).
template <class F>
bool RunUntil(F done, int seconds = 10) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    QCoreApplication::processEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace local::testing
