// Test helper: the update host as a loopback HTTPS server, with a CA made
// for the run, answering feeds and packages from a table of routes. An
// answer may be held (before its head, or after part of its body) until
// the test releases it or the server stops; every request is kept with its
// header fields.
//
//   softwareupdate::testing::FeedServer server;
//   server.Handle("/feed", softwareupdate::testing::FeedServer::Answer(200, feedXML));
//   settings.caFile = server.CAFile();
//   ::setenv("kivo_update", server.URL("/feed").c_str(), 1);
//
// The server itself (Boost's sockets, TLS and HTTP) is compiled once, in
// feed_testing.cpp (the package's test helpers, softwareupdate_testing).
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace softwareupdate::testing {

class FeedServer {
 public:
  struct Request {
    std::string target;
    std::map<std::string, std::string> fields;  // lower-case names
  };
  struct Answer {
    explicit Answer(int status = 200, std::string body = "", std::vector<std::string> fields = {})
        : status(status), fields(std::move(fields)), body(std::move(body)) {}
    // The same answer, held until Release.
    Answer Held() const {
      Answer a = *this;
      a.hold = true;
      return a;
    }

    int status = 200;
    std::vector<std::string> fields;  // "Name: value"; Content-Length is added unless given
    std::string body;
    // Held before anything is written, until Release or the end.
    bool hold = false;
    // When set, only this many bytes of the body are written; then the
    // connection closes, or, with holdAfterCut, the rest waits for Release.
    std::optional<size_t> cut;
    bool holdAfterCut = false;
  };
  using Route = std::function<Answer(const Request&)>;

  FeedServer();
  ~FeedServer();
  FeedServer(const FeedServer&) = delete;
  FeedServer& operator=(const FeedServer&) = delete;

  void Handle(const std::string& target, Route route);
  void Handle(const std::string& target, Answer answer);

  std::string URL(const std::string& target) const;
  const std::string& CAFile() const;
  std::vector<Request> Requests();
  // Lets every held answer go on.
  void Release();

 private:
  class Server;
  std::unique_ptr<Server> server_;
};

}  // namespace softwareupdate::testing
