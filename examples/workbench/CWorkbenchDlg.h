// CWorkbenchDlg: the workbench's one dialog; loads, lists, describes, chains and unloads plug-ins.
#ifndef TOV_CWORKBENCHDLG_H
#define TOV_CWORKBENCHDLG_H

#include <memory>
#include <string>
#include <vector>

#include <QDialog>
#include <QIcon>

#include <tov/tvcPluginArgs.h>
#include <tov/tvcPluginInfo.h>
#include <tov/tvcPluginServer.h>

#include "CWorkbenchPrompts.h"

class CStatusLine;
class QListWidget;
class QLineEdit;
class QPlainTextEdit;
class QMenuBar;
class QPushButton;

// Owns the program's one plug-in server and its prompts. Entry i of the plug-in list is
// always the plug-in the server holds under index i. Single-threaded: every handler runs
// on the interface thread and takes no lock of its own (the server locks itself).
// Closing the dialog in any way (Cancel, Escape, the close box, Exit) unloads every
// plug-in first, while the window still exists. After every command the status line says
// what it did, from the server's report: what a load added, which files it left out and
// why, how each plug-in of a run fared.
class CWorkbenchDlg : public QDialog {
    Q_OBJECT

public:
    // pPrompts: the choosers and the message box; null means the real Qt windows.
    explicit CWorkbenchDlg(std::unique_ptr<CWorkbenchPrompts> pPrompts = nullptr, QWidget* pParent = nullptr);
    ~CWorkbenchDlg() override;

    // The directory the load-all and refresh commands scan, relative to the current directory
    // when the dialog is constructed. It is resolved then, once: a scan makes the scanned
    // folder current, and a relative path resolved later would name a folder beside it.
    static const char* const s_szPluginDirectory;

    // s_szPluginDirectory resolved: an absolute path in the file system's encoding.
    const std::string& GetPluginDirectory() const { return m_strPluginDirectory; }

public slots:
    // Unloads every plug-in, then closes with the cancel result.
    void reject() override;

private slots:
    void OnPluginsLoadAll();
    void OnPluginsLoadPlugin();
    void OnPluginsLoadFromPath();
    void OnPluginsUnloadAll();
    void OnPluginsUnloadSelected();
    void OnPluginsRefresh();
    void OnPluginsExit();
    // Runs the selected plug-ins over the input text as a chain, in list order.
    void OnOK();
    void OnSelchangePluginList();

private:
    void CreateMenu(QMenuBar* pMenuBar);
    void CreateControls(QWidget* pClient);
    // Empties both lists, reloads from strDirectory and lists the plug-ins found.
    void LoadFromDirectory(const std::string& strDirectory);
    // The names of the entries whose plug-in did not come from the plug-in directory.
    QStringList EntriesFromElsewhere() const;
    // Copies both edit fields into the input and output texts.
    void ReadFields();
    // Puts the output text into the output field.
    void ShowOutput();
    void ShowPluginInfo(TOV::tvcPluginInfo& rInfo);
    void RefreshPluginList();
    // What the messages and the tooltip call entry lIndex: the plug-in's name or, when its
    // record has none, the file it came from and what it is. Kept in each entry's kEntryLabel;
    // the entry itself shows the record's name.
    QString EntryText(std::int32_t lIndex, TOV::tvcPluginInfo& rInfo) const;
    static constexpr int kEntryLabel = Qt::UserRole + 1;
    // Remembers the file and verdict of every plug-in that the notes recorded.
    void KeepEntryNotes(const std::vector<TOV::tvsPluginNote>& vecNotes);
    // The status after a scan of strDirectory for strPattern that left these notes; strUnloaded
    // says what the command unloaded first (empty: nothing).
    void ReportScan(const QString& strDone, const QString& strUnloaded, const std::string& strDirectory,
                    const std::string& strPattern, const std::vector<TOV::tvsPluginNote>& vecNotes);
    void ReportLoadPlugin(std::int32_t lResult, const std::vector<TOV::tvsPluginNote>& vecNotes);

    TOV::tvcPluginServer m_Server;
    TOV::tvcPluginArgs m_RunArgs;     // empty except during one plug-in run
    TOV::tvcPluginInfo m_CurrentInfo; // the record most recently fetched
    QListWidget* m_pInfoList = nullptr;
    QListWidget* m_pPluginList = nullptr;
    std::string m_strOutput;
    std::string m_strInput;
    int m_nLostCharacters = 0; // of the input text as last read, replaced by '?'
    QPlainTextEdit* m_pOutputField = nullptr;
    QLineEdit* m_pInputField = nullptr;
    CStatusLine* m_pStatusLine = nullptr;
    // Per server index, the note the plug-in was recorded with (file and verdict); an empty
    // file where that is not known.
    std::vector<TOV::tvsPluginNote> m_vecEntryNotes;
    QIcon m_Icon;
    std::unique_ptr<CWorkbenchPrompts> m_pPrompts;
    const std::string m_strPluginDirectory;
};

#endif
