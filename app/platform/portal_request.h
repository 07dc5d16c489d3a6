#pragma once

#include <QCoro/QCoroTask>
#include <QDBusConnection>
#include <QString>
#include <QVariantMap>

namespace tl {

// How a question to the desktop portal's file chooser ended: 0 chosen, 1 cancelled, 2 ended some other way,
// and the portal's results ("uris" and the like).
struct PortalAnswer {
    uint code = 2;
    QVariantMap results;
};

// Asks the portal's FileChooser `method` ("OpenFile", "SaveFile") with the title and options on `bus`, and
// waits for its answer, also one that comes before the call returns. Fails with std::runtime_error when the
// portal cannot be reached.
QCoro::Task<PortalAnswer> askFileChooser(QDBusConnection bus, QString method, QString title, QVariantMap options);

}  // namespace tl
