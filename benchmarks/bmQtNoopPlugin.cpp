// The no-op plug-in's Qt face: the same module is also a Qt plug-in (its metadata read and its
// instance made by QPluginLoader), so that tov, the raw loader loop and Qt all load one file.
#include <QObject>
#include <QtPlugin>

namespace {

class QtNoop : public QObject {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "org.tarsel.tov.bmQtNoop")
};

} // namespace

#include "bmQtNoopPlugin.moc"
