// Schedule files: the import of uploaded files and the export of the stored
// events, which the undo snapshots reuse.
#include <algorithm>
#include <functional>
#include <set>
#include <utility>

#include "base/budget.h"
#include "base/io/io.h"
#include "base/uuid.h"
#include "common/plist/marshal.h"
#include "common/plist/records.h"
#include "common/plist/unmarshal.h"
#include "common/specification/runtime/core/errors.h"
#include "common/specification/runtime/core/slice_iterator.h"
#include "common/specification/runtime/web/attachment.h"
#include "environment/environment.h"
#include "internal/copies/copies.h"
#include "specification/inmemory/records.h"
#include "specification/views.h"
#include "ui/classic/classic.h"
#include "ui/classic/forms_internal.h"

namespace ui::classic {

namespace {

// Folders deeper than this are not walked into.
constexpr int kMaxFolderDepth = 64;

// Walks depth first and calls visit for each regular file. A false from visit means stop, not
// failure: it is passed up through all levels so that no further sibling is visited, while errors
// travel separately in the result.
base::Result<bool> walkFolder(common::webform::FS& files, const std::string& dir, int depth,
                              const std::function<base::Result<bool>(const std::string& path)>& visit) {
  // The root has depth 0, so a folder at depth 64 is still read and one at 65 fails the whole walk
  // instead of being skipped.
  if (depth > kMaxFolderDepth) {
    return std::unexpected(
        base::MakeError<common::webform::PathError>("readdir", dir, base::New("directories nest too deep")));
  }
  std::vector<common::webform::DirEntry> entries = QK_TRY(files.ReadDir(dir));
  // Sorting makes the visiting order independent of how the file system lists its entries.
  // Imported events are appended in that order.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const common::webform::DirEntry& a, const common::webform::DirEntry& b) {
                     return a.Name() < b.Name();
                   });
  for (const common::webform::DirEntry& entry : entries) {
    // Paths directly under the root carry no "./" prefix: a file "a" in the root is "a", and in
    // folder "b" it is "b/a".
    const std::string path = dir == "." ? entry.Name() : dir + "/" + entry.Name();
    if (entry.IsDir()) {
      if (!QK_TRY(walkFolder(files, path, depth + 1, visit))) return false;
      continue;
    }
    // Links, devices, pipes and sockets carry mode bits besides the
    // permissions.
    if ((entry.info->Mode() & ~common::webform::FileMode(0777)) != 0) continue;
    if (!QK_TRY(visit(path))) return false;
  }
  return true;
}

// An undo snapshot's document. It travels in the user's state file, a JSON
// text, so it is an XML property list (the binary form's bytes would not
// survive the text); its dates keep their fractions and offsets, so that
// its replay reads every event as stored and stores back none that did not
// change: a date cut to the second compared as changed, and storing the
// event again dropped its queued trigger's Delay.
base::Result<std::string> snapshotDocument(const std::vector<EventPtr>& events) {
  base::io::StringWriter buf;
  common::plist::Encoder enc(buf, common::plist::Format::kXML);
  enc.ExactDates(true);
  QK_RETURN_IF_ERROR(enc.Encode(events));
  return buf.Take();
}

}  // namespace

// Works in two passes: the first counts records over all files, the second decodes. The limit is
// thus checked for the whole upload before a single event is built. On an error, events may
// already hold those of earlier files, so callers must not use it then.
base::Error detail::readScheduleFiles(common::webform::FS& files, std::vector<EventPtr>& events) {
  // The file is closed before either error is looked at, so a failed read does not leave it open;
  // the read error wins over the close error. An empty file is refused with 400.
  auto read = [&files](const std::string& path) -> base::Result<std::string> {
    std::shared_ptr<common::webform::File> file = QK_TRY(files.Open(path));
    auto bytes = base::io::ReadAll(*file);
    base::Error closed = file->Close();
    if (!bytes) return std::unexpected(bytes.error());
    if (closed) return std::unexpected(closed);
    if (bytes->empty()) return std::unexpected(rt::NewHTTPError(400, base::New("data required")));
    return bytes;
  };
  std::set<std::string> seen;
  std::vector<std::string> paths;
  uint64_t records = 0;
  QK_RETURN_IF_ERROR(walkUploadedFiles(files, [&](const std::string& path) -> base::Result<bool> {
    // A path reported twice is counted and decoded once; returning true lets the walk go on.
    if (!seen.insert(path).second) return true;
    const std::string bytes = QK_TRY(read(path));
    // This cannot wrap below zero, because records grows only by counts that were no larger than
    // what was left. Were the limit 1000, a first file with 700 records would leave 300, and a
    // second with 301 would be refused with 413.
    const uint64_t left = kMaxImportRecords - records;
    const uint64_t counted = QK_TRY(common::plist::CountRecords(bytes, left));
    if (counted > left) {
      return std::unexpected(rt::NewHTTPError(
          413, base::Errorf("schedule files hold more than %d records", kMaxImportRecords)));
    }
    records += counted;
    // Only the path is kept. The bytes are released and read again in the second pass, so the
    // content of one file at a time is held, not that of the whole upload.
    paths.push_back(path);
    return true;
  }));
  for (const std::string& path : paths) {
    const std::string bytes = QK_TRY(read(path));
    std::vector<EventPtr> decoded;
    // A document over the decoder's own limits is reported as 413, like too many records; other
    // decoding errors pass through unchanged.
    if (base::Error err = common::plist::Unmarshal(bytes, decoded).err) {
      if (base::As<base::DocumentTooLargeError>(err) != nullptr) return rt::NewHTTPError(413, err);
      return err;
    }
    for (EventPtr& event : decoded) events.push_back(std::move(event));
  }
  return {};
}

// The flag for an early stop is dropped here: a visitor that ends the walk with false counts as
// success.
base::Error detail::walkUploadedFiles(common::webform::FS& files,
                                      const std::function<base::Result<bool>(const std::string& path)>& visit) {
  auto walked = walkFolder(files, ".", 0, visit);
  return walked ? base::Error() : walked.error();
}

frame::Collected Classic::ImportScheduleExtensions(const base::Context&) {
  auto it = rt::NewSliceIterator(std::vector<std::string>{std::string(kScheduleExtension),
                                                          std::string(kEventExtension)});
  if (!it) return {nullptr, it.error()};
  return {*it, {}};
}

// Events keep the identifiers written in the files, which lets replaceExisting decide about those
// already stored.
base::Error Classic::ImportSchedule(const base::Context& ctx, std::shared_ptr<common::webform::FS> schedule,
                                    const bool& replaceExisting) {
  return importEvents(ctx, schedule, {.newIdentities = false, .replaceExisting = replaceExisting});
}

// The order is snapshot, read, store, register undo. All files are read and decoded before the
// schedule is changed, so an unreadable upload changes nothing. Without files the call succeeds
// and leaves no undo entry.
base::Error Classic::importEvents(const base::Context& ctx, const std::shared_ptr<common::webform::FS>& files,
                                  ImportOptions options) {
  if (!files) return {};
  // Must run before the store below, or the undo would capture the imported state instead of the
  // earlier one.
  Replay undo = QK_TRY(snapshotForUndo(ctx));
  std::vector<EventPtr> events;
  QK_RETURN_IF_ERROR(detail::readScheduleFiles(*files, events));
  if (options.newIdentities) {
    // The identifier from the file is overwritten, so decoded events that shared one become
    // distinct.
    for (EventPtr& event : events) event->PrivateUniqueID = ::specification::UniqueID(base::NewUUIDv7().String());
  }
  auto collection = QK_TRY(rt::NewSliceIterator(std::move(events)));
  QK_RETURN_IF_ERROR(changeSchedule(ctx, [&](const base::Context&, ::specification::ScopedAPI& s) -> base::Error {
    return s.EventStore.Store(collection, options.replaceExisting);
  }));
  // Reached only after the store succeeded, so a failed import adds no undo step.
  return addUndoable(ctx, "Import Schedule", std::move(undo));
}

// An empty list of identifiers selects every event, and deviceOnly narrows the selection further
// to the host domain; both filters apply together. With snapshot set, format is ignored, because
// the snapshot has its own fixed encoding.
base::Result<std::string> Classic::exportEvents(const base::Context& ctx, const std::vector<std::string>& uniqueIDs,
                                                common::plist::Format format, bool deviceOnly,
                                                bool snapshot) const {
  const std::set<std::string, std::less<>> wanted(uniqueIDs.begin(), uniqueIDs.end());
  std::vector<EventPtr> events;
  QK_RETURN_IF_ERROR(readSchedule(
      ctx, [&](const base::Context&, ::specification::ScopedImpotentAPI& s) -> base::Error {
        auto listed = s.EventStore.Events();
        // An absent list returns the empty error, that is success, and leads to a document without
        // events.
        if (listed.err || !listed.list) return listed.err;
        return listed.list->Walk([&](const rt::Element& e) -> base::Error {
          auto event = QK_TRY(detail::scopedEvent(e));
          if (deviceOnly) {
            auto domain = event->Domain();
            if (domain.err) return domain.err;
            // An event without a domain does not count as one of this device.
            if (!domain.value || domain.value->value != detail::kHostDomain) return {};
          }
          if (!wanted.empty()) {
            auto uid = event->UniqueID();
            if (uid.err) return uid.err;
            // Events without an identifier cannot match and are left out. Requested identifiers
            // that match no event are not reported.
            if (!uid.value || !wanted.contains(uid.value->value)) return {};
          }
          // Copies are collected because encoding happens after readSchedule has returned, outside
          // the scoped access.
          events.push_back(QK_TRY(internal::CopyScoped(event)));
          return {};
        });
      }));
  if (snapshot) return snapshotDocument(events);
  return common::plist::MarshalIndent(events, format, "");
}

base::Result<std::string> Classic::exportStoredEvents(const base::Context& ctx,
                                                      const std::vector<std::string>& uniqueIDs) const {
  // Without a direct source of stored events, the snapshot is taken through the scoped interface.
  // It is limited to the host domain only when no identifiers are named; named events are taken
  // from any domain.
  if (!storedEvents_) return exportEvents(ctx, uniqueIDs, common::plist::Format::kXML, uniqueIDs.empty(), true);
  const std::set<std::string, std::less<>> wanted(uniqueIDs.begin(), uniqueIDs.end());
  std::vector<EventPtr> events;
  QK_RETURN_IF_ERROR(readSchedule(ctx, [&](const base::Context&, ::specification::ScopedImpotentAPI& s) -> base::Error {
    // Whoever may not list the events gets no snapshot of them either.
    if (auto listed = s.EventStore.Events(); listed.err) return listed.err;
    // The listing above serves only as the permission check; the events themselves come from the
    // direct source.
    for (const std::shared_ptr<::specification::Event>& event : QK_TRY(storedEvents_())) {
      if (!wanted.empty()) {
        auto uid = event->UniqueID();
        if (uid.err) return uid.err;
        if (!uid.value || !wanted.contains(uid.value->value)) continue;
      }
      events.push_back(QK_TRY(internal::Copy(event)));
    }
    return {};
  }));
  return snapshotDocument(events);
}

// Exports all events of every domain in binary form. The time is read once, so the day in the file
// name and the attachment's time come from the same instant; the name uses the local calendar day,
// written year first so that names sort by date.
frame::Streamed Classic::ExportSchedule(const base::Context& ctx) {
  auto bytes = exportEvents(ctx, {}, common::plist::Format::kBinary, false);
  if (!bytes) return {nullptr, bytes.error()};
  const base::Time now = environment::Now(ctx);
  std::string name = now.Local().Format("2006-01-02") + "-schedule" + std::string(kScheduleExtension);
  return {rt::web::NewBytesAttachment(std::move(name), std::move(*bytes), now), {}};
}

}  // namespace ui::classic
