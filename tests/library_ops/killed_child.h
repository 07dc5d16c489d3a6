#pragma once

#include "tests/support/temp_dir.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>

namespace tl::test {

// Every file below the library folder but those of its metadata folder, by path, with its bytes.
QMap<QString, QByteArray> libraryFilesOnDisk(const QString& root);

// A library operation run in a child process that kills itself (SIGKILL) at a chosen point: after its n-th
// completed step ("steps"), or its n-th point counting database statements too ("statements"). At point 0 it
// runs to its end and prints how many points it went through.
struct KilledChild {
    QString program;
    // The child's arguments for a library folder, a mode and a kill point.
    std::function<QStringList(const QString& library, const QString& mode, int killAt)> arguments;
    // Makes the library the child starts from.
    std::function<void(const TempDir&)> seed;
    // Checks a library after the child ended, as the next start of the program finds it.
    std::function<void(const TempDir&)> check;

    // Runs the child to its end on a fresh library, checks the library and then gives it to `more`; gives the
    // number of points the child went through.
    int runWhole(const QString& mode, const std::function<void(const TempDir&)>& more = {}) const;
    // Kills a child at each point, a few at a time, each on a fresh library, and checks each library.
    void killAtEach(const QString& mode, const QList<int>& points) const;
    // `count` points between 1 and `last`, picked at random from a fixed seed, so that a failing run can be
    // repeated.
    static QList<int> randomPoints(int last, int count, unsigned seed);
};

}  // namespace tl::test
