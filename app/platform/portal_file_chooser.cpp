/*
 * Turns a request into the option map of the portal's "OpenFile" call, and the URIs of the answer
 * into local paths. The extensions become one filter, whose nested structures QtDBus sends through
 * the stream operators here, once they are registered. askFileChooser does the exchange, and its
 * exceptions pass on to the caller.
 */
#include "app/platform/portal_file_chooser.h"

#include "app/platform/portal_request.h"

#include <QDBusArgument>
#include <QDBusMetaType>
#include <QUrl>
#include <QVariantMap>

namespace {

// One pattern of a filter: 0 for a glob, 1 for a MIME type.
struct PortalPattern {
    uint type = 0;
    QString pattern;
};
struct PortalFilter {
    QString label;
    QList<PortalPattern> patterns;
};

}  // namespace

// The macro specialises a Qt template, so it has to stand outside the namespaces.
Q_DECLARE_METATYPE(PortalPattern)
Q_DECLARE_METATYPE(PortalFilter)

namespace {

// Writes the D-Bus structure (us); the reading operator must take the fields in the same order.
QDBusArgument& operator<<(QDBusArgument& argument, const PortalPattern& pattern) {
    argument.beginStructure();
    argument << pattern.type << pattern.pattern;
    argument.endStructure();
    return argument;
}
const QDBusArgument& operator>>(const QDBusArgument& argument, PortalPattern& pattern) {
    argument.beginStructure();
    argument >> pattern.type >> pattern.pattern;
    argument.endStructure();
    return argument;
}
// Writes (sa(us)), the inner list going through the operator for its elements.
QDBusArgument& operator<<(QDBusArgument& argument, const PortalFilter& filter) {
    argument.beginStructure();
    argument << filter.label << filter.patterns;
    argument.endStructure();
    return argument;
}
const QDBusArgument& operator>>(const QDBusArgument& argument, PortalFilter& filter) {
    argument.beginStructure();
    argument >> filter.label >> filter.patterns;
    argument.endStructure();
    return argument;
}

}  // namespace

namespace tl {

QCoro::Task<QStringList> chooseWithPortal(FileChooserRequest request, QDBusConnection bus) {
    // Runs once per process, before the first filter is sent: QtDBus cannot marshal an
    // unregistered type held in a QVariant.
    static const bool registered = [] {
        qDBusRegisterMetaType<PortalPattern>();
        qDBusRegisterMetaType<QList<PortalPattern>>();
        qDBusRegisterMetaType<PortalFilter>();
        qDBusRegisterMetaType<QList<PortalFilter>>();
        return true;
    }();
    Q_UNUSED(registered);
    QVariantMap options{{QStringLiteral("multiple"), request.multiple},
                        {QStringLiteral("directory"), request.directory},
                        {QStringLiteral("modal"), true}};
    if (!request.extensions.isEmpty()) {
        PortalFilter filter{request.filterLabel, {}};
        for (const QString& extension : request.extensions) {
            // "jpg" gives "*.jpg" and "*.JPG", since a glob may be matched by case.
            filter.patterns << PortalPattern{0, QStringLiteral("*.") + extension.toLower()}
                            << PortalPattern{0, QStringLiteral("*.") + extension.toUpper()};
        }
        options.insert(QStringLiteral("filters"), QVariant::fromValue(QList<PortalFilter>{filter}));
        // The portal expects the current filter to be one of those listed, so both options get the
        // same value.
        options.insert(QStringLiteral("current_filter"), QVariant::fromValue(filter));
    }
    const QString method = QStringLiteral("OpenFile");
    const PortalAnswer answer = co_await askFileChooser(bus, method, request.title, options);
    QStringList paths;
    // Cancelling and any other unsuccessful end look alike to the caller.
    if (answer.code != 0) co_return paths;
    for (const QString& uri : answer.results.value(QStringLiteral("uris")).toStringList()) {
        const QUrl url(uri);
        if (url.isLocalFile() && !url.toLocalFile().isEmpty()) paths << url.toLocalFile();
    }
    co_return paths;
}

}  // namespace tl
