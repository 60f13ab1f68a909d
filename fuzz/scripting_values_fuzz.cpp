// Values that a script sends over the session bus, as the scripting
// interface reads them by the definition's type: the first byte picks the
// type, the rest builds the value (booleans, integers of each width, reals,
// texts, lists of texts, lists, dictionaries, object paths, variants
// inside variants). A value reads or is refused cleanly; what reads, sent
// back in the bus's form, reads again, and from the second reading on the
// value stays the same (the first may cut a date to whole seconds).
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "app/scripting/bus.h"

namespace scripting = app::scripting;

namespace {

class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  QVariant value(int depth = 0) {
    switch (byte() % 14) {
      case 0: return QVariant(bool(byte() & 1));
      case 1: return QVariant(static_cast<int32_t>(number<uint32_t>()));
      case 2: return QVariant(number<uint32_t>());
      case 3: return QVariant(static_cast<qlonglong>(number<uint64_t>()));
      case 4: return QVariant(static_cast<qulonglong>(number<uint64_t>()));
      case 5: {
        uint64_t bits = number<uint64_t>();
        double d;
        std::memcpy(&d, &bits, sizeof d);
        return QVariant(d);
      }
      case 6: return QVariant(static_cast<short>(number<uint16_t>()));
      case 7: return QVariant(static_cast<uchar>(byte()));
      case 8: {
        QStringList list;
        for (int n = byte() % 4; n > 0; --n) list.push_back(text());
        return QVariant(list);
      }
      case 9: {
        QVariantList list;
        if (depth < 4)
          for (int n = byte() % 4; n > 0; --n) list.push_back(value(depth + 1));
        return QVariant(list);
      }
      case 10: {
        QVariantMap map;
        if (depth < 4)
          for (int n = byte() % 4; n > 0; --n) map.insert(text(), value(depth + 1));
        return QVariant(map);
      }
      case 11: {
        // Paths from the few characters an object path has, so that most
        // are valid.
        QString path = "/kivo/tarnwick/standard";
        for (int n = byte() % 6; n > 0; --n) path += QChar("/abcdefgh_0123456789"[byte() % 20]);
        return QVariant::fromValue(QDBusObjectPath(path));
      }
      case 12: return depth < 4 ? QVariant::fromValue(QDBusVariant(value(depth + 1))) : QVariant();
      default: return QVariant(text());
    }
  }

 private:
  uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
  template <class T>
  T number() {
    T v = 0;
    for (size_t i = 0; i < sizeof(T); ++i) v = static_cast<T>((v << 8) | byte());
    return v;
  }
  QString text() {
    size_t n = std::min<size_t>(byte(), size_ - at_);
    QString s = QString::fromUtf8(reinterpret_cast<const char*>(data_ + at_), static_cast<qsizetype>(n));
    at_ += n;
    return s;
  }

  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

const scripting::ScriptingType kTypes[] = {
    {},
    {"boolean"},
    {"integer"},
    {"real"},
    {"string"},
    {"date"},
    {"dictionary"},
    {"class", "event"},
    {"enumeration", "state"},
    {"array", "string"},
    {"array", "integer"},
    {"array", "date"},
    {"array", "array", "real"},
    {"array", "dictionary"},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const scripting::ScriptingType& type = kTypes[data[0] % std::size(kTypes)];
  Reader reader(data + 1, size - 1);
  auto first = scripting::fromBus(reader.value(), type);
  if (!first) return 0;
  auto second = scripting::fromBus(scripting::toBus(*first, type), type);
  if (!second) __builtin_trap();
  auto third = scripting::fromBus(scripting::toBus(*second, type), type);
  if (!third || third->describe() != second->describe()) __builtin_trap();
  return 0;
}
