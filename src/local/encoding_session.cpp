// The session category of KIVOQKLEncoding: views and images fetched through
// a notarised session, and the wait of the synchronous fetches.
#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>

#include "base/format.h"
#include "base/log.h"
#include "local/encoding.h"
#include "local/platform.h"
#include "local/session.h"
#include "local/tree_internal.h"

namespace local {

namespace {

using base::reflect::Any;

// What a synchronous fetch's handler leaves for its caller; shared, as a
// late answer may come after the caller gave up.
template <class T>
struct Waited {
  // Signalled once value and error are both stored, so a caller that wakes finds the complete
  // answer.
  Semaphore done;
  // Guards value and error. A caller that timed out may read them just as a late handler writes.
  std::mutex mu;
  T value{};
  base::Error error;
};

bool isKind(const Any& value, KIVOQKLEncoding::ValueKind kind) {
  switch (kind) {
    case KIVOQKLEncoding::ValueKind::kDictionary:
      return value.As<Dictionary>() != nullptr;
    case KIVOQKLEncoding::ValueKind::kArray:
      return value.As<Array>() != nullptr;
    case KIVOQKLEncoding::ValueKind::kString:
      return value.As<std::string>() != nullptr;
    case KIVOQKLEncoding::ValueKind::kNumber:
      return detail::IsNumber(value);
  }
  return false;
}

// Uses the same test that refuses a value in requireObjectOfClass, so the logged kind agrees with
// the refusal.
const char* kindOf(const Any& value) {
  for (auto kind : {KIVOQKLEncoding::ValueKind::kDictionary, KIVOQKLEncoding::ValueKind::kArray,
                    KIVOQKLEncoding::ValueKind::kString, KIVOQKLEncoding::ValueKind::kNumber})
    if (isKind(value, kind)) return KIVOQKLEncoding::kindName(kind);
  return "unknown";
}

}  // namespace

const char* KIVOQKLEncoding::kindName(ValueKind kind) {
  switch (kind) {
    case ValueKind::kDictionary:
      return "dictionary";
    case ValueKind::kArray:
      return "array";
    case ValueKind::kString:
      return "string";
    case ValueKind::kNumber:
      return "number";
  }
  return "unknown";
}

// The completion is called without a test, so it must be set. A failed request reaches it directly
// in the session's handler; an answer, decoded or not, reaches it through the main queue.
void KIVOQKLEncoding::jsonFromSession(KIVOQKLSession& session, const std::string& relativePath,
                                      RootCompletion completion) {
  URLRequest request;
  request.url = relativePath;
  setHeaderToAcceptRoot(request);
  session.request(std::move(request), [completion = std::move(completion)](
                                          std::optional<std::string> data,
                                          std::shared_ptr<const URLResponse> response, base::Error error) {
    if (error) return completion(Any(), response, error);
    auto decoded = rootFromResponse(response.get(), data);
    // JSON null and an undecodable body both give an empty value here; only decodeError tells them
    // apart.
    Any root = decoded ? std::move(*decoded) : Any();
    base::Error decodeError = decoded ? base::Error() : decoded.error();
    // The body is already decoded, so the main queue only hands over the result. The lambda is
    // mutable so that root can be moved out of it.
    platform::mainQueueAsync([completion, root = std::move(root), response, decodeError]() mutable {
      completion(std::move(root), response, decodeError);
    });
  });
}

Any KIVOQKLEncoding::jsonFromSession(KIVOQKLSession& session, const std::string& relativePath,
                                     std::string_view reason, base::Error* error) {
  auto waited = std::make_shared<Waited<Any>>();
  // Holding waited by value keeps the semaphore and the slots alive for an answer that comes after
  // this call has returned.
  jsonFromSession(session, relativePath, [waited](Any root, std::shared_ptr<const URLResponse>, base::Error err) {
    {
      // The inner scope releases the lock before the signal, so the woken caller doesn't at once
      // block on it.
      std::lock_guard lock(waited->mu);
      waited->value = std::move(root);
      waited->error = err;
    }
    waited->done.signal();
  });
  base::Error timedOut = waitForSemaphore(waited->done, "json from session/" + std::string(reason));
  std::lock_guard lock(waited->mu);
  // A timeout outranks whatever the handler left. The error is written on success too, so a
  // variable used for several fetches keeps no old failure.
  if (error != nullptr) *error = timedOut ? timedOut : waited->error;
  return timedOut ? Any() : waited->value;
}

// The completion runs only for a value of the asked kind. Every other outcome ends in the log, and
// the caller gets no call.
void KIVOQKLEncoding::requireObjectOfClass(ValueKind kind, KIVOQKLSession& session, const std::string& relativePath,
                                           std::function<void(Any value)> completion) {
  jsonFromSession(session, relativePath,
                  [kind, relativePath, completion = std::move(completion)](
                      Any value, std::shared_ptr<const URLResponse>, base::Error error) {
                    if (!error && value.HasValue() && isKind(value, kind)) return completion(std::move(value));
                    // A request or decoding error is logged as it came; a new one is made only
                    // when the answer arrived but is empty or of another kind.
                    if (!error) {
                      std::string description =
                          value.HasValue()
                              ? base::Sprintf("Required response is %s, expected %s.", kindOf(value), kindName(kind))
                              : base::Sprintf("Required response is empty, expected %s.", kindName(kind));
                      error = MakeError(NSCocoaErrorDomain, 2048, {{"URL", Any(relativePath)}},
                                        Error::Described(std::move(description)));
                    }
                    base::LogPrintf("request error: %v", error);
                  });
}

// A cursor moves once over the text: upTo reads as far as a delimiter and stops on it, and pass
// steps over it. "image/png;role=template" gives the media type "image/png" and role = "template".
KIVOQKLEncoding::ContentType KIVOQKLEncoding::contentTypeParameters(std::string_view text) {
  ContentType out;
  size_t at = 0;
  auto skipSpace = [&] {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\r' || text[at] == '\n')) ++at;
  };
  // Leading space is skipped but trailing space is kept, so "image/png ;" yields "image/png ".
  // Without the stop character, the rest of the text is taken.
  auto upTo = [&](char stop) {
    skipSpace();
    size_t start = at;
    while (at < text.size() && text[at] != stop) ++at;
    return std::string(text.substr(start, at - start));
  };
  auto pass = [&](char c) {
    skipSpace();
    if (at < text.size() && text[at] == c) ++at;
  };
  out.mediaType = upTo(';');
  if (out.mediaType.empty()) return out;
  pass(';');
  // Each round either consumes a non-empty name or ends the loop, so it finishes on any text.
  for (;;) {
    std::string name = upTo('=');
    if (name.empty()) break;
    pass('=');
    std::string value = upTo(',');
    // A name without a value, as in "role=", leaves no entry; for a repeated name the last value
    // stays.
    if (!value.empty()) out.parameters[name] = std::move(value);
  }
  return out;
}

void KIVOQKLEncoding::imageFromSession(KIVOQKLSession& session, const std::string& relativePath, Size size,
                                       ImageCompletion completion) {
  URLRequest request;
  request.url = relativePath;
  // The weights ask for a PDF (0.9) ahead of other image types (0.8).
  request.header.Set("Accept", "application/pdf;q=0.9,image/*;q=0.8");
  session.request(std::move(request), [size, completion = std::move(completion)](
                                          std::optional<std::string> data,
                                          std::shared_ptr<const URLResponse> response, base::Error error) {
    // Data that is no picture yields an empty image while error stays empty, so callers must test
    // both.
    std::optional<Image> image = data ? Image::imageWithData(*data, size) : std::nullopt;
    if (image) {
      // Both sides must be positive: a size of 16 by 0 leaves the picture unscaled.
      if (size.width > 0 && size.height > 0) image->scaleImage(size);
      if (response) {
        ContentType type = contentTypeParameters(response->header.Get("Content-Type"));
        auto role = type.parameters.find("role");
        if (role != type.parameters.end() && role->second.find("template") != std::string::npos)
          image->setTemplate(true);
      }
    }
    // Failures take the main queue here as well, so the completion runs there whatever the
    // outcome.
    platform::mainQueueAsync([completion, image = std::move(image), response, error]() mutable {
      completion(std::move(image), response, error);
    });
  });
}

std::optional<Image> KIVOQKLEncoding::imageFromSession(KIVOQKLSession& session, const std::string& relativePath,
                                                       Size size, std::string_view reason, base::Error* error) {
  auto waited = std::make_shared<Waited<std::optional<Image>>>();
  imageFromSession(session, relativePath, size,
                   [waited](std::optional<Image> image, std::shared_ptr<const URLResponse>, base::Error err) {
                     {
                       std::lock_guard lock(waited->mu);
                       waited->value = std::move(image);
                       waited->error = err;
                     }
                     waited->done.signal();
                   });
  // The reason appears only in the log line for waits on the main thread, as "image from
  // session/icon" for "icon".
  base::Error timedOut = waitForSemaphore(waited->done, "image from session/" + std::string(reason));
  std::lock_guard lock(waited->mu);
  if (error != nullptr) *error = timedOut ? timedOut : waited->error;
  if (timedOut) return std::nullopt;
  return waited->value;
}

// Off the main thread this blocks for at most kSemaphoreTimeout. On the main thread it runs the
// event loop instead, since the answers come through the main queue and a plain block would hold
// back the very one awaited; that wait has no time limit.
base::Error KIVOQKLEncoding::waitForSemaphore(Semaphore& semaphore, std::string_view reason) {
  if (!platform::isMainThread()) {
    if (semaphore.wait(kSemaphoreTimeout)) return {};
    return MakeError(NSPOSIXErrorDomain, 60, {}, Error::Described("Operation timed out"));
  }
  base::LogPrintf("WARNING: waiting for semaphore on main thread: %s", reason);
  // Each pass performs what is ready and, when nothing is, sleeps until an
  // event comes: the signal posts a wake-up, so the loop never spins.
  QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance(QThread::currentThread());
  // The signal may come from another thread; wakeUp may be called from there and ends the sleep in
  // processEvents.
  semaphore.setWaker([dispatcher] {
    if (dispatcher != nullptr) dispatcher->wakeUp();
  });
  while (!semaphore.tryWait()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  // The handler's shared state can outlive this wait, so the waker with its dispatcher pointer is
  // removed.
  semaphore.setWaker(nullptr);
  return {};
}

}  // namespace local
