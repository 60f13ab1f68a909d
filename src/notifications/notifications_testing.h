// Test helper of the agent: a session bus of the test's own (a dbus-daemon
// it starts) with the desktop stand-in on it, the stand-in's journal of
// notification calls, and its control.
//
//   notifications::testing::DesktopBus desktop;
//   desktop.StartStandin();
//   KIVOQKUINotifications presenter(desktop.Connection());
//   auto notify = desktop.Calls("Notify");
#pragma once

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <atomic>
#include <memory>
#include <vector>

#include "base/build_path_testing.h"

namespace notifications::testing {

// Owns both child processes and the connection. The directory is declared first, so it is
// destroyed last and the journal's folder outlasts the process given its path.
class DesktopBus {
 public:
  DesktopBus() {
    EXPECT_TRUE(dir_.isValid());
    bus_.setProgram("dbus-daemon");
    bus_.setArguments({"--session", "--nofork", "--print-address=1"});
    bus_.start();
    // The daemon prints its address on standard output, so the first line must have arrived before
    // it is read below.
    EXPECT_TRUE(bus_.waitForReadyRead(20000)) << bus_.readAllStandardError().toStdString();
    address_ = QString::fromUtf8(bus_.readLine().trimmed());
    // Qt keeps connections by name for the whole process and hands back an existing one for a
    // known name. The counter gives each instance its own: "agent-test-bus-1", then
    // "agent-test-bus-2".
    static std::atomic<int> count;
    connection_ = std::make_unique<QDBusConnection>(
        QDBusConnection::connectToBus(address_, QString("agent-test-bus-%1").arg(++count)));
    EXPECT_TRUE(connection_->isConnected());
  }
  ~DesktopBus() {
    if (standin_.state() != QProcess::NotRunning) {
      standin_.terminate();
      EXPECT_TRUE(standin_.waitForFinished(10000));
    }
    QDBusConnection::disconnectFromBus(connection_->name());
    bus_.terminate();
    bus_.waitForFinished(10000);
  }
  DesktopBus(const DesktopBus&) = delete;
  DesktopBus& operator=(const DesktopBus&) = delete;

  const QDBusConnection& Connection() const { return *connection_; }

  void StartStandin() {
    journal_ = dir_.filePath("journal.jsonl");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Only the child's environment gets the address; the test process keeps its own session bus
    // setting.
    env.insert("DBUS_SESSION_BUS_ADDRESS", address_);
    standin_.setProcessEnvironment(env);
    standin_.setProgram(QK_DESKTOP_STANDIN);
    standin_.setArguments({journal_});
    standin_.start();
    ASSERT_TRUE(standin_.waitForReadyRead(20000)) << standin_.readAllStandardError().toStdString();
    ASSERT_EQ(standin_.readLine().trimmed(), "ready");
  }
  // The journal's calls of one method of the notification server.
  std::vector<QJsonObject> Calls(const QString& member) const {
    // Before StartStandin the path is empty and the open fails, which gives no calls.
    QFile file(journal_);
    if (!file.open(QIODevice::ReadOnly)) return {};
    std::vector<QJsonObject> out;
    // The piece after a final newline is empty and parses to an empty object, which the filter
    // drops.
    for (const QByteArray& line : file.readAll().split('\n')) {
      QJsonObject entry = QJsonDocument::fromJson(line).object();
      if (entry.value("interface") == "org.freedesktop.Notifications" && entry.value("member") == member)
        out.push_back(entry);
    }
    return out;
  }
  // A call of the stand-in's control (InvokeAction, FailNext).
  void Control(const QString& method, const QVariantList& arguments) {
    QDBusMessage call = QDBusMessage::createMethodCall("kivo.tarnwick.DesktopStandin", "/kivo/tarnwick/DesktopStandin",
                                                       "kivo.tarnwick.DesktopStandin", method);
    call.setArguments(arguments);
    // Waits for the reply; an error reply fails the test with its message.
    QDBusMessage reply = connection_->call(call);
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
  }

 private:
  QTemporaryDir dir_;
  QProcess bus_;
  QString address_;
  std::unique_ptr<QDBusConnection> connection_;
  QProcess standin_;
  QString journal_;
};

}  // namespace notifications::testing
