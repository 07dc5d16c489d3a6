#pragma once

#include "app/core/utilities.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QString>
#include <QStringList>

#include <QtGlobal>

namespace tl::bench {

// The name of the n-th photo writeRandomPhotos writes: "IMG_0007.JPG".
inline QString randomPhotoName(int n) { return QStringLiteral("IMG_%1.JPG").arg(n, 4, 10, QLatin1Char('0')); }

// Writes `count` photos of `bytes` random bytes each (the same ones every run) into the folder; gives the
// SHA-256 of each.
inline QStringList writeRandomPhotos(const QString& folder, int count, qint64 bytes) {
    QDir().mkpath(folder);
    QRandomGenerator random(42);
    QByteArray content(bytes, Qt::Uninitialized);
    QStringList digests;
    for (int n = 0; n < count; ++n) {
        random.fillRange(reinterpret_cast<quint32*>(content.data()), content.size() / 4);
        QFile file(folder + QLatin1Char('/') + randomPhotoName(n));
        if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
            qFatal("cannot write the photos");
        digests << sha256Hex(content);
    }
    return digests;
}

}  // namespace tl::bench
