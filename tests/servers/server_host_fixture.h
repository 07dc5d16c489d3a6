#pragma once

// A server host on a test platform: the test program's identity, a fixed computer name and addresses, the
// in-process mDNS stand-in, a clock and timers the test drives, and its own application database. The phone
// server listens for real on 127.0.0.1 on a port the system picks.

#include "app/core/log_file_sink.h"
#include "app/core/utilities.h"
#include "app/core/view_model/view_model_binding.h"
#include "app/database/store/app_settings.h"
#include "app/library/library_host.h"
#include "app/servers/host/server_host.h"
#include "app/servers/phone/paired_device_repository.h"
#include "tests/database/store/print_qstring.h"
#include "tests/servers/fake_mdns.h"
#include "tests/servers/http_test_support.h"
#include "tests/servers/phone_client.h"
#include "tests/support/manual_time.h"
#include "tests/support/run_task.h"
#include "tests/support/temp_dir.h"

#include <QCoreApplication>
#include <QDir>
#include <QPointer>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <vector>

namespace tl::test {

template <typename T>
QCoro::Task<T> ready(T value) {
    co_return value;
}
inline QCoro::Task<void> done() { co_return; }

// A phone that pairs: its own description and the nonce it commits to.
struct TestPhone {
    QString deviceId;
    QString name = QStringLiteral("Pixel");
    QString model = QStringLiteral("Pixel 8");
    QString nonce = randomToken(32);

    PhoneDescriptor descriptor() const { return PhoneDescriptor{deviceId, name, model}; }
    QByteArray start(std::optional<QString> code = std::nullopt) const {
        return jsonBytes(PairStartRequest{descriptor(), tokenHash(nonce), std::move(code)}.toJson());
    }
    QByteArray confirm(const QString& pairingId) const {
        return jsonBytes(PairConfirmRequest{pairingId, nonce}.toJson());
    }
};

class ServerHostFixture : public ::testing::Test {
protected:
    ServerHostFixture() {
        logStart = allRecords().size();
        platform.loadIdentity = []() -> QCoro::Task<DesktopIdentityHolder> {
            co_return std::make_shared<const DesktopIdentity>(testIdentity());
        };
        platform.computerName = [this] { return ready(computerName); };
        platform.lanAddresses = [this] { return ready(addresses); };
        platform.broadcaster = std::make_shared<ServiceBroadcaster>(mdns);
        platform.appVersion = [this] { return appVersion; };
        platform.bringToFront = [this] { ++raised; };
        platform.phonePort = 0;
        platform.time = time;
        platform.freeBytes = [this](const QString&) { return freeBytes; };
    }

    ~ServerHostFixture() override {
        stop();
        runTask(app->close());
    }

    // Makes the host with this test's repository and library host, without starting it.
    ServerHost& make() {
        binding = std::make_unique<ViewModelBinding>(nullptr);
        repository =
            binding->read(PairedDeviceRepository::spec([this] { return std::make_unique<PairedDeviceRepository>(app); }));
        library = binding->read(
            LibraryHost::spec([this] { return std::make_unique<LibraryHost>(app, LibraryPlatform{}); }));
        host = binding->read(ServerHost::spec([this] {
            auto keepAwake = std::make_unique<TransferKeepAwake>(
                [this](bool hold) {
                    keepAwakeCalls.push_back(hold);
                    return done();
                },
                time);
            return std::make_unique<ServerHost>(platform, std::move(keepAwake));
        }));
        return *host;
    }

    // Makes the host and starts the phone server.
    ServerHost& start() {
        make();
        runTask(host->startPhoneServer());
        EXPECT_EQ(host->status(), ServerStatus::running);
        return *host;
    }

    quint16 port() const { return host->serverPort().value_or(0); }
    // How many timers of this delay wait on the test's clock.
    int pending(std::chrono::milliseconds delay) const {
        const std::vector<std::chrono::milliseconds> delays = time->pendingDelays();
        return int(std::count(delays.begin(), delays.end(), delay));
    }
    // Starts a pairing; the answer's pairing id and server nonce.
    std::pair<QString, QString> startPairing(PhoneClient& client, const TestPhone& phone,
                                             std::optional<QString> code = std::nullopt) {
        const JsonAnswer started = client.request("POST", "/v1/pair/start", phone.start(std::move(code)));
        EXPECT_EQ(started.status, 200) << started.body.dump();
        return {toQString(started.body.value("pairing_id", std::string())),
                toQString(started.body.value("server_nonce", std::string()))};
    }
    QString currentCode() {
        runTask(host->showPairingQr());
        return host->phoneApi()->pairingCode()->code;
    }
    // Pairs the phone by the QR code's code; gives its device token.
    QString pairByQr(const TestPhone& phone) {
        PhoneClient client(port());
        const QString pairingId = startPairing(client, phone, currentCode()).first;
        const JsonAnswer confirmed = client.request("POST", "/v1/pair/confirm", phone.confirm(pairingId));
        EXPECT_EQ(confirmed.status, 200) << confirmed.body.dump();
        return toQString(confirmed.body.value("device_token", std::string()));
    }
    void expectRefusal(const JsonAnswer& answer, int status, const char* code, const char* message) {
        EXPECT_EQ(answer.status, status) << answer.body.dump();
        EXPECT_EQ(answer.code(), QLatin1String(code));
        EXPECT_EQ(answer.message(), QLatin1String(message));
    }

    // Disposes the services and waits until they are gone and the library's database is closed.
    void stop() {
        if (!binding) return;
        const std::weak_ptr<LibraryStore> store = library ? library->store() : nullptr;
        binding->dispose();
        binding.reset();
        EXPECT_TRUE(processEventsUntil([&] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return host.isNull() && repository.isNull() && library.isNull() && store.expired();
        }));
    }

    // Opens a library in a folder of this test and waits until the library host is ready.
    void openLibrary() {
        const QString folder = dir.filePath(QStringLiteral("Library"));
        ASSERT_TRUE(QDir().mkpath(folder));
        runTask(writeSetting(*app, QStringLiteral("library_path"), folder));
        runTask(library->restoreFolder());
        ASSERT_TRUE(processEventsUntil([this] { return library->status() == LibraryStatus::ready; }));
    }

    static QList<LogRecord> allRecords() {
        runTask(LogFileSink::instance().waitForFlush());
        return runTask(LogFileSink::instance().readRecords());
    }
    // The records of a component logged since the test began.
    QList<LogRecord> records(const QString& component) const {
        QList<LogRecord> found;
        const QList<LogRecord> all = allRecords();
        for (qsizetype i = logStart; i < all.size(); ++i)
            if (all[i].component == component) found << all[i];
        return found;
    }
    QStringList messages(const QString& component) const {
        QStringList found;
        for (const LogRecord& record : records(component)) found << record.message;
        return found;
    }
    static QString field(const LogRecord& record, const QString& key) {
        for (const auto& [name, value] : record.data)
            if (name == key) return value;
        return {};
    }

    TempDir dir;
    std::shared_ptr<AppDatabase> app = AppDatabase::create();
    FakeMdns mdns;
    // The clock and timers of the server host, its phone server and its keep-awake hold.
    std::shared_ptr<ManualTime> time = std::make_shared<ManualTime>(DateTime::fromLocal(2024, 5, 1, 12, 0, 0));
    QString computerName = QStringLiteral("Desk");
    // The library disk's free space as the upload routes see it, whatever the machine's disk holds.
    std::optional<qint64> freeBytes = 64LL << 30;
    QStringList addresses{QStringLiteral("192.168.1.10"), QStringLiteral("10.0.0.5")};
    std::optional<QString> appVersion = QStringLiteral("1.2.0+10");
    ServerHostPlatform platform;
    std::vector<bool> keepAwakeCalls;
    int raised = 0;
    qsizetype logStart = 0;

    std::unique_ptr<ViewModelBinding> binding;
    QPointer<PairedDeviceRepository> repository;
    QPointer<LibraryHost> library;
    QPointer<ServerHost> host;
};

}  // namespace tl::test
