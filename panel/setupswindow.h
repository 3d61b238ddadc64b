// SPDX-License-Identifier: MIT
#pragma once

// The "Setups" window: the named setups saved in the setups folder, shared
// with lmx23x6ctl, in a table, and what the operator does with them.
//
// The window lists the folder through a SetupStore into its SetupsModel and
// lists it again whenever the folder changes (QFileSystemWatcher), so a setup
// saved from the command line appears at once. Apply reads the chosen setup's
// file afresh, emits chipChosen() for the panel to keep the chip, and fills
// the panel's entries through its controls (fillEntries()), so the panel's
// rules run as for typing; nothing is sent from here. "Save entries" reads
// the panel's entries as the Set buttons do and saves them under the name
// typed in the window. Every outcome is shown in the status line and
// announced.

#include "panel/setupentries.h"
#include "panel/sidewindow.h"
#include "registers/chip.h"
#include "setups/store.h"

#include <QWidget>

class QCheckBox;
class QFileSystemWatcher;
class QLabel;
class QLineEdit;
class QModelIndex;
class QPushButton;
class QTableView;

namespace lmx {

class SetupsModel;

class SetupsWindow : public SideWindow {
    Q_OBJECT

public:
    // A window of its own, owned by the panel and closed with it; it works
    // on the panel's entry controls, handed in by the panel.
    SetupsWindow(QWidget* panel, const PanelForm& form, SetupStore store = SetupStore());

    // What the buttons do, for the window's own use after a file dialog and
    // for tests: import a file under the name box's name (when given), export
    // the selected setup to a file.
    void importFile(const QString& path);
    void exportTo(const QString& path);

    // Makes the row of that setup current; false when there is none.
    bool selectSetup(const QString& name);

    [[nodiscard]] QSize sizeHint() const override;

Q_SIGNALS:
    // The chip of an applied setup, for the panel to keep to.
    void chipChosen(lmx::Chip chip);

private:
    void refresh();
    void applySelected();
    void saveEntries();
    void renameSelected();
    void deleteSelected();
    // The name under which the selected row's file is deleted; empty for none.
    [[nodiscard]] QString deleteName() const;
    void chooseImport();
    void chooseExport();
    void report(const QString& text);
    [[nodiscard]] QString selectedName() const;
    [[nodiscard]] std::optional<QString> typedName();
    void updateButtons();

    const PanelForm& m_form;
    SetupStore m_store;
    SetupsModel* m_model = nullptr;
    QFileSystemWatcher* m_watcher = nullptr;
    QLabel* m_summary = nullptr;
    QTableView* m_table = nullptr;
    QLineEdit* m_name = nullptr;
    QCheckBox* m_replace = nullptr;
    QPushButton* m_apply = nullptr;
    QPushButton* m_save = nullptr;
    QPushButton* m_rename = nullptr;
    QPushButton* m_delete = nullptr;
    QPushButton* m_import = nullptr;
    QPushButton* m_export = nullptr;
    QLabel* m_status = nullptr;
};

} // namespace lmx
