// A plug-in that does nothing, declared with the authoring macro, that is also a Qt plug-in (its
// metadata read and its instance made by QPluginLoader): tov, the raw loader loop and Qt's
// loader all load the same file.
#include <QObject>
#include <QtPlugin>

#include <tov/tovPlugin.h>

TOV_PLUGIN("bmQtNoop", "Tarsel", "Does nothing, quickly.", "Simple test plugin! :-)",
           "https://tarsel.example/tov", "tov@tarsel.example", "ConsoleExampleAPI", 1, 0, 1, true);

TOV_PLUGIN_EXPORT bool tovInitialize(const TOV::tvcPluginArgs*)
{
    return true;
}

TOV_PLUGIN_EXPORT bool tovRun(const TOV::tvcPluginArgs* pArgs)
{
    return pArgs != nullptr;
}

TOV_PLUGIN_EXPORT bool tovShutdown(const TOV::tvcPluginArgs*)
{
    return true;
}

namespace {

class QtNoop : public QObject {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "org.tarsel.tov.bmQtNoop")
};

} // namespace

#include "bmQtNoopPlugin.moc"
