// Qt's side of the scan table: the loop a host of Qt plug-ins writes, QPluginLoader per file
// with the metadata read before loading, on the same modules as tov and the raw loader loop.
#include "tovBenchQtSide.h"

#include <chrono>
#include <cstdio>

#include <QDir>
#include <QJsonObject>
#include <QPluginLoader>
#include <QString>
#include <QStringList>

#include "tovBenchChildProcess.h"

namespace Bench {

bool QtSideBuilt()
{
    return true;
}

int ChildScanQt(const std::string& strFolder)
{
    const std::size_t objectsBefore = CountLoadedObjects();
    const auto start = std::chrono::steady_clock::now();
    const QDir folder(QString::fromStdString(strFolder));
    int loaded = 0;
    int hints = -1;
    for (const QString& strName : folder.entryList({QStringLiteral("*.so")}, QDir::Files)) {
        QPluginLoader loader(folder.filePath(strName));
        if (loader.metaData().isEmpty())
            continue;
        if (loader.load())
            ++loaded;
        hints = static_cast<int>(loader.loadHints());
    }
    const double seconds = SecondsSince(start);
    std::printf("seconds %.9f\nloaded %d\nobjects %zu\nequal_strides %.1f\nload_hints %d\n", seconds, loaded,
                CountLoadedObjects() - objectsBefore, EqualStridePercent(), hints);
    return 0;
}

} // namespace Bench
