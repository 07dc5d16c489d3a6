/*
 * Reports errors that reach the two error slots to a service over HTTP. init checks the address,
 * takes the key out of it, creates the client under the application object and chains it in front
 * of the existing handlers. From then on capture builds the event on the thread that reports the
 * error, passes it through beforeSend and queues the JSON bytes for send, which posts them on the
 * client's thread.
 */
#include "app/core/diagnostics/crash_client.h"

#include "app/core/app_log.h"
#include "app/core/diagnostics/uncaught_error_hooks.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QRegularExpression>
#include <QSysInfo>
#include <QUuid>

#include <cxxabi.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <stdexcept>

namespace tl {
namespace {

// Raised at the end of init, once both handlers are in place, and not lowered again here. It is
// atomic because isEnabled may be asked from another thread.
std::atomic<bool> enabled{false};

QString exceptionType(const std::exception_ptr& error) {
    if (!error) return QStringLiteral("unknown");
    try {
        std::rethrow_exception(error);
    } catch (...) {
        // This query works only while an exception is being handled, hence the rethrow. It also
        // names types outside std::exception, so a thrown 42 gives "int". Unlike errorTypeName,
        // the result keeps its namespaces.
        const std::type_info* type = abi::__cxa_current_exception_type();
        if (!type) return QStringLiteral("unknown");
        int status = 0;
        std::unique_ptr<char, decltype(&std::free)> name(abi::__cxa_demangle(type->name(), nullptr, nullptr, &status),
                                                         &std::free);
        return QString::fromLocal8Bit(status == 0 && name ? name.get() : type->name());
    }
}

// One frame per stack line, oldest call first. A line that is not a frame keeps its text as the function.
CrashStackTrace framesOf(const QString& stack) {
    // Matches the lines stackTrace writes. "#0 /bin/app(tl::run(int)+0x1f) [0x55d0]" gives
    // "/bin/app", "tl::run(int)+0x1f" and "0x55d0": the first group stops at the first "(", and
    // the second runs to the last ")" before the address, so argument lists stay whole.
    static const QRegularExpression frameLine(QStringLiteral(R"(^#\d+ (.*?)\((.*)\) \[(0x[0-9A-Fa-f]+)\]$)"));
    CrashStackTrace trace;
    for (const QString& line : stack.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QRegularExpressionMatch match = frameLine.match(line);
        CrashFrame frame;
        if (!match.hasMatch()) {
            frame.function = line.trimmed();
        } else {
            frame.absPath = match.captured(1);
            frame.fileName = QFileInfo(match.captured(1)).fileName();
            const QString symbol = match.captured(2);
            // The last "+0x" starts the offset, which is cut off. For "+0x1f" alone nothing
            // remains, so function stays unset and its key is left out of the JSON.
            const qsizetype offset = symbol.lastIndexOf(QLatin1String("+0x"));
            const QString function = offset >= 0 ? symbol.left(offset) : symbol;
            if (!function.isEmpty()) frame.function = function;
            frame.instructionAddr = match.captured(3);
        }
        trace.frames.push_back(std::move(frame));
    }
    std::reverse(trace.frames.begin(), trace.frames.end());
    return trace;
}

}  // namespace

bool CrashClient::isEnabled() { return enabled; }

void CrashClient::init(const std::function<void(CrashOptions&)>& configure) {
    if (!QCoreApplication::instance()) throw std::runtime_error("crash reporting needs the application object");
    CrashOptions options;
    configure(options);
    // The address is never put into an error text: it carries the client key.
    QUrl endpoint(options.address.trimmed(), QUrl::StrictMode);
    if (!endpoint.isValid() || endpoint.host().isEmpty() ||
        (endpoint.scheme() != QLatin1String("https") && endpoint.scheme() != QLatin1String("http")))
        throw std::runtime_error("the crash-report address is not an http or https address");
    // The key travels in a header, so the user part is removed and requests go to an address
    // without it.
    const QByteArray key = endpoint.userName(QUrl::FullyDecoded).toUtf8();
    endpoint.setUserInfo(QString());

    // The application object owns the client, and Qt wants parent and child on one thread, so init
    // belongs on the application's thread. The handlers may outlive the client; the QPointer then
    // reads null and they skip the capture.
    QPointer<CrashClient> client = new CrashClient(std::move(options), endpoint, key, QCoreApplication::instance());
    // Fetched before the slot is replaced, as the new handler must call the earlier one and not
    // itself.
    const FrameworkErrorHandler framework = ErrorHandlers::framework();
    ErrorHandlers::setFramework([client, framework](const FrameworkErrorDetails& details) {
        if (client) client->capture(details.error, details.stack, details.library);
        if (framework) framework(details);
    });
    const PlatformErrorHandler platform = ErrorHandlers::platform();
    ErrorHandlers::setPlatform([client, platform](const std::exception_ptr& error, const QString& stack) {
        if (client) client->capture(error, stack, std::nullopt);
        // The answer is the earlier handler's, or false without one; capturing does not change it.
        return platform ? platform(error, stack) : false;
    });
    enabled = true;
}

CrashClient::CrashClient(CrashOptions options, QUrl endpoint, QByteArray key, QObject* parent)
    : QObject(parent), options_(std::move(options)), endpoint_(std::move(endpoint)), key_(std::move(key)) {}

CrashEvent CrashClient::eventFor(const std::exception_ptr& error, const QString& stack,
                                 const std::optional<QString>& library, const QString& environment) {
    CrashEvent event;
    // Id128 writes the id as 32 hex digits without braces or dashes.
    event.eventId = QUuid::createUuid().toString(QUuid::Id128);
    event.timestamp = DateTime::nowUtc();
    event.level = QStringLiteral("error");
    event.environment = environment;
    event.release = QCoreApplication::applicationVersion();
    event.serverName = QSysInfo::machineHostName();
    if (library) event.extra = Json{{"library", toStd(*library)}};
    event.contexts = Json{
        {"device", {{"name", toStd(QSysInfo::machineHostName())}, {"arch", toStd(QSysInfo::currentCpuArchitecture())}}},
        {"os",
         {{"name", toStd(QSysInfo::productType())},
          {"version", toStd(QSysInfo::productVersion())},
          {"kernel_version", toStd(QSysInfo::kernelVersion())}}}};
    // For a thrown value that is no std::exception the text is "unknown error", so the type is
    // what tells such errors apart.
    event.exceptions.push_back(CrashException{exceptionType(error), errorText(error), framesOf(stack)});
    return event;
}

void CrashClient::capture(const std::exception_ptr& error, const QString& stack,
                          const std::optional<QString>& library) {
    CrashEvent event = eventFor(error, stack, library, options_.environment);
    // The hook runs on the capturing thread, so it may be called from several threads at once. It
    // has to return an event, so it can change one but not drop it.
    if (options_.beforeSend) event = options_.beforeSend(std::move(event));
    const QByteArray body = jsonBytes(event.toJson());
    // Errors may be captured on any thread; the network belongs to the client's thread.
    QMetaObject::invokeMethod(
        this, [this, body] { send(body); }, Qt::QueuedConnection);
}

void CrashClient::send(const QByteArray& body) {
    QNetworkRequest request(endpoint_);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    // An address without a user part leaves the key empty, and the request then goes out without
    // this header.
    if (!key_.isEmpty()) request.setRawHeader("Authorization", "Bearer " + key_);
    QNetworkReply* reply = network_.post(request, body);
    // finished is emitted on failure as well, so the reply is freed either way. The outcome is not
    // looked at and a failed post is not repeated.
    connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
}

}  // namespace tl
