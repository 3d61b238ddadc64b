// SPDX-License-Identifier: MIT
#include "panel/setupswindow.h"

#include "panel/announcer.h"
#include "panel/chipchoice.h"
#include "panel/setupentries.h"
#include "panel/setupsmodel.h"
#include "panel/texts.h"
#include "registers/texts.h"

#include <QCheckBox>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileSystemWatcher>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSaveFile>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

namespace lmx {

namespace {

// A file larger than this is no setup; reading stops there.
constexpr qint64 kMaxImportBytes = 64 * 1024;

QPushButton* makeButton(QWidget* parent, const char* name, const QString& caption,
                        const QString& description) {
    auto* button = new QPushButton(caption, parent);
    button->setObjectName(QLatin1String(name));
    button->setAccessibleDescription(description);
    button->setAutoDefault(false);
    return button;
}

QString quoted(const QString& name) {
    return QStringLiteral("\u201c%1\u201d").arg(name);
}

QString describe(const Setup& s) {
    return QStringLiteral("reference %1 MHz, comparison %2 kHz, output %3 MHz")
        .arg(fromStd(decimalText(s.frefMHz.value_or(0))), fromStd(decimalText(s.fcompKHz)),
             fromStd(decimalText(s.foutMHz.value_or(0))));
}

// A name that is taken can be replaced, with the box that says so.
QString refusal(const StoreError& error) {
    return fromStd(error.message) +
           (error.failure == StoreFailure::Exists
                ? QStringLiteral(". Tick \u201cReplace a setup of that name\u201d to replace it.")
                : QString());
}

} // namespace

SetupsWindow::SetupsWindow(QWidget* panel, const PanelForm& form, SetupStore store)
    : SideWindow(panel, QStringLiteral("SetupsWindow"), QStringLiteral("Setups"))
    , m_form(form)
    , m_store(std::move(store)) {

    m_summary = makeLabel("SetupsSummary");
    m_model = new SetupsModel(this);
    m_table = makeTable(QStringLiteral("SetupsTable"), QStringLiteral("Saved setups"), m_model,
                        SetupsModel::State);
    m_table->verticalHeader()->hide();
    m_summary->setBuddy(m_table);

    auto* nameLabel = makeLabel("SetupsNameLabel");
    nameLabel->setText(QStringLiteral("Name"));
    nameLabel->setWordWrap(false);
    m_name = new QLineEdit(this);
    m_name->setObjectName(QStringLiteral("SetupsName"));
    m_name->setAccessibleDescription(
        QStringLiteral("The name for Save entries, Rename and Import"));
    m_name->setMaxLength(kMaxSetupNameLength * 2);
    nameLabel->setBuddy(m_name);
    m_replace = new QCheckBox(QStringLiteral("Replace a setup of that name"), this);
    m_replace->setObjectName(QStringLiteral("SetupsReplace"));

    m_apply = makeButton(this, "SetupsApply", QStringLiteral("Apply"),
                         QStringLiteral("Fills the panel's entries from the selected setup"));
    m_save = makeButton(this, "SetupsSave", QStringLiteral("Save entries"),
                        QStringLiteral("Saves the panel's entries under the name"));
    m_rename = makeButton(this, "SetupsRename", QStringLiteral("Rename"),
                          QStringLiteral("Gives the selected setup the name"));
    m_delete = makeButton(this, "SetupsDelete", QStringLiteral("Delete"),
                          QStringLiteral("Deletes the selected setup's file"));
    m_import = makeButton(this, "SetupsImport", QStringLiteral("Import\u2026"),
                          QStringLiteral("Saves a setup file from elsewhere in the folder"));
    m_export = makeButton(this, "SetupsExport", QStringLiteral("Export\u2026"),
                          QStringLiteral("Writes the selected setup to a file"));
    m_status = makeLabel("SetupsStatus");
    auto* hint = makeLabel("SetupsHint");
    hint->setText(QStringLiteral("Double-click a setup or press Enter to apply it, then press "
                                 "Set R, Set N and Set F in the panel."));

    auto* nameRow = new QHBoxLayout;
    nameRow->addWidget(nameLabel);
    nameRow->addWidget(m_name, 1);
    nameRow->addWidget(m_replace);
    auto* buttons = new QHBoxLayout;
    for (QPushButton* b : {m_apply, m_save, m_rename, m_delete, m_import, m_export}) {
        buttons->addWidget(b);
    }
    buttons->addStretch(1);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_summary);
    layout->addWidget(m_table, 1);
    layout->addLayout(nameRow);
    layout->addLayout(buttons);
    layout->addWidget(m_status);
    layout->addWidget(hint);

    // The folder is made now, so that it can be watched before the first
    // setup is saved into it.
    QDir().mkpath(m_store.folder());
    m_watcher = new QFileSystemWatcher(this);
    m_watcher->addPath(m_store.folder());

    m_table->setFocus();
    retellOnFocus(m_table);

    connect(m_watcher, &QFileSystemWatcher::directoryChanged, this, &SetupsWindow::refresh);
    connect(m_watcher, &QFileSystemWatcher::fileChanged, this, &SetupsWindow::refresh);
    connect(m_table, &QTableView::activated, this, &SetupsWindow::applySelected);
    connect(m_apply, &QPushButton::clicked, this, &SetupsWindow::applySelected);
    connect(m_save, &QPushButton::clicked, this, &SetupsWindow::saveEntries);
    connect(m_rename, &QPushButton::clicked, this, &SetupsWindow::renameSelected);
    connect(m_delete, &QPushButton::clicked, this, &SetupsWindow::deleteSelected);
    connect(m_import, &QPushButton::clicked, this, &SetupsWindow::chooseImport);
    connect(m_export, &QPushButton::clicked, this, &SetupsWindow::chooseExport);
    refresh();
    connect(m_table->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            &SetupsWindow::updateButtons);
    updateButtons();
}

void SetupsWindow::refresh() {
    const QString keep = selectedName();
    m_model->setListing(m_store.list());
    // Files rewritten in place by an editor are seen too.
    if (const QStringList files = m_watcher->files(); !files.isEmpty()) {
        m_watcher->removePaths(files);
    }
    QStringList files;
    for (const StoredSetup& s : m_model->listing().setups) {
        files << m_store.folder() + QLatin1Char('/') + s.fileName;
    }
    for (const UnreadableSetup& u : m_model->listing().unreadable) {
        files << m_store.folder() + QLatin1Char('/') + u.fileName;
    }
    if (!files.isEmpty()) {
        m_watcher->addPaths(files);
    }
    const auto& listing = m_model->listing();
    QString summary = QStringLiteral("%1 saved in %2.")
                          .arg(listing.setups.size() == 1
                                   ? QStringLiteral("1 setup")
                                   : QStringLiteral("%1 setups").arg(listing.setups.size()),
                               QDir::toNativeSeparators(m_store.folder()));
    if (!listing.unreadable.empty()) {
        summary += QStringLiteral(" %1 cannot be read and cannot be applied: see State. Delete "
                                  "removes one, as lmx23x6ctl setup delete does.")
                       .arg(listing.unreadable.size() == 1
                                ? QStringLiteral("1 file")
                                : QStringLiteral("%1 files").arg(listing.unreadable.size()));
    }
    m_summary->setText(summary);
    m_table->setAccessibleDescription(summary);
    if (!selectSetup(keep) && m_model->rowCount() > 0) {
        m_table->setCurrentIndex(m_model->index(0, SetupsModel::Name));
    }
    updateButtons();
}

bool SetupsWindow::selectSetup(const QString& name) {
    const int row = name.isEmpty() ? -1 : m_model->rowOf(name);
    if (row < 0) {
        return false;
    }
    m_table->setCurrentIndex(m_model->index(row, SetupsModel::Name));
    return true;
}

QString SetupsWindow::selectedName() const {
    return m_table->currentIndex().data(SetupsModel::NameRole).toString();
}

// Apply, Rename and Export need a readable setup selected; Delete any file
// that the store can delete by name, a file that is not a setup included.
void SetupsWindow::updateButtons() {
    const bool readable = !selectedName().isEmpty();
    for (QPushButton* b : {m_apply, m_rename, m_export}) {
        b->setEnabled(readable);
    }
    m_delete->setEnabled(!deleteName().isEmpty());
}

QString SetupsWindow::deleteName() const {
    return m_table->currentIndex().data(SetupsModel::DeleteNameRole).toString();
}

void SetupsWindow::report(const QString& text) {
    m_status->setText(text);
    announcer()->say(text);
}

std::optional<QString> SetupsWindow::typedName() {
    const QString name = m_name->text();
    if (const auto problem = setupNameProblem(name)) {
        report(fromStd(*problem));
        m_name->setFocus();
        return std::nullopt;
    }
    return name;
}

void SetupsWindow::applySelected() {
    const QString name = selectedName();
    if (name.isEmpty()) {
        report(QStringLiteral("Select a setup that can be read to apply it."));
        return;
    }
    // Read afresh: the file may have changed since it was listed.
    const auto stored = m_store.find(name);
    if (!stored) {
        report(fromStd(stored.error().message));
        return;
    }
    const Setup& setup = stored->record.setup;
    emit chipChosen(setup.chip);
    const QStringList notes = fillEntries(m_form, setup);
    QString text = QStringLiteral("Setup %1 applied: %2, %3. Press Set R, Set N and Set F in the "
                                  "panel.")
                       .arg(quoted(name), describe(setup), fromView(chipTitle(setup.chip)));
    if (!notes.isEmpty()) {
        text += QLatin1Char(' ') + notes.join(QLatin1Char(' '));
    }
    report(text);
}

void SetupsWindow::saveEntries() {
    const auto name = typedName();
    if (!name) {
        return;
    }
    const auto setup = setupOfEntries(m_form, loadChipChoice());
    if (!setup) {
        report(QStringLiteral("Nothing saved: ") + fromStd(setup.error().message));
        return;
    }
    const auto saved =
        m_store.save({.name = name->toStdString(), .setup = *setup}, m_replace->isChecked());
    if (!saved) {
        report(refusal(saved.error()));
        return;
    }
    refresh();
    selectSetup(fromStd(saved->record.name));
    report(QStringLiteral("Saved the entries as %1: %2.")
               .arg(quoted(fromStd(saved->record.name)), describe(saved->record.setup)));
}

void SetupsWindow::renameSelected() {
    const QString from = selectedName();
    const auto to = typedName();
    if (from.isEmpty() || !to) {
        return;
    }
    const auto renamed = m_store.rename(from, *to, m_replace->isChecked());
    if (!renamed) {
        report(refusal(renamed.error()));
        return;
    }
    refresh();
    selectSetup(fromStd(renamed->record.name));
    report(QStringLiteral("Renamed %1 to %2.")
               .arg(quoted(from), quoted(fromStd(renamed->record.name))));
}

void SetupsWindow::deleteSelected() {
    const QString name = deleteName();
    if (name.isEmpty()) {
        return;
    }
    const bool setup = !selectedName().isEmpty();
    const QString file =
        m_table->currentIndex().siblingAtColumn(SetupsModel::Name).data().toString();
    auto* ask = new QMessageBox(
        QMessageBox::Question, QStringLiteral("Delete setup"),
        setup ? QStringLiteral("Delete the setup %1?").arg(quoted(name))
              : QStringLiteral("Delete the file %1, which is not a setup?").arg(quoted(file)),
        QMessageBox::Yes | QMessageBox::No, this);
    ask->setObjectName(QStringLiteral("SetupsDeleteConfirm"));
    ask->setDefaultButton(QMessageBox::No);
    ask->setAttribute(Qt::WA_DeleteOnClose);
    connect(ask, &QMessageBox::finished, this, [this, name, setup, file](int result) {
        if (result != QMessageBox::Yes) {
            report(QStringLiteral("Nothing deleted."));
            return;
        }
        const auto removed = m_store.remove(name);
        refresh();
        report(!removed ? fromStd(removed.error().message)
               : setup  ? QStringLiteral("Deleted the setup %1.").arg(quoted(name))
                        : QStringLiteral("Deleted the file %1.").arg(quoted(file)));
    });
    ask->open();
}

void SetupsWindow::chooseImport() {
    const QString path =
        QFileDialog::getOpenFileName(this, QStringLiteral("Import a setup"), QDir::homePath(),
                                     QStringLiteral("Setups (*.lmxsetup);;All files (*)"));
    if (!path.isEmpty()) {
        importFile(path);
    }
}

void SetupsWindow::importFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        report(QStringLiteral("Cannot read %1: %2").arg(path, file.errorString()));
        return;
    }
    const QByteArray bytes = file.read(kMaxImportBytes + 1);
    if (bytes.size() > kMaxImportBytes) {
        report(QStringLiteral("%1 is larger than 64 KiB, so not a setup file.").arg(path));
        return;
    }
    std::optional<QString> name;
    if (!m_name->text().isEmpty()) {
        name = m_name->text();
    }
    const auto imported = m_store.importText(std::string_view(bytes.constData(), bytes.size()),
                                             name, m_replace->isChecked());
    if (!imported) {
        const bool badFile = imported.error().failure == StoreFailure::Unreadable;
        report((badFile ? QStringLiteral("Nothing imported: %1: ").arg(path) : QString()) +
               fromStd(imported.error().message) +
               (imported.error().failure == StoreFailure::Exists
                    ? QStringLiteral(". Type another name, or tick \u201cReplace a setup of that "
                                     "name\u201d.")
                    : QString()));
        return;
    }
    refresh();
    selectSetup(fromStd(imported->record.name));
    report(QStringLiteral("Imported %1 as %2.").arg(path, quoted(fromStd(imported->record.name))));
}

void SetupsWindow::chooseExport() {
    const QString name = selectedName();
    if (name.isEmpty()) {
        return;
    }
    const QString path = QFileDialog::getSaveFileName(
        this, QStringLiteral("Export a setup"),
        QDir::homePath() + QLatin1Char('/') + name + QLatin1String(kSetupSuffix),
        QStringLiteral("Setups (*.lmxsetup);;All files (*)"));
    if (!path.isEmpty()) {
        exportTo(path);
    }
}

void SetupsWindow::exportTo(const QString& path) {
    const QString name = selectedName();
    const auto text = m_store.exportText(name);
    if (!text) {
        report(fromStd(text.error().message));
        return;
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(text->data(), static_cast<qint64>(text->size())) !=
            static_cast<qint64>(text->size()) ||
        !file.commit()) {
        report(QStringLiteral("Cannot write %1: %2").arg(path, file.errorString()));
        return;
    }
    report(QStringLiteral("Exported %1 to %2.").arg(quoted(name), path));
}

QSize SetupsWindow::sizeHint() const {
    const QSize base = QWidget::sizeHint();
    // Room for a few rows and every column without scrolling sideways.
    // Public on the base class only.
    const QAbstractItemView* view = m_table;
    int width = 2 * m_table->frameWidth();
    for (int c = 0; c < SetupsModel::Columns; ++c) {
        width +=
            std::max(view->sizeHintForColumn(c), m_table->horizontalHeader()->sectionSizeHint(c));
    }
    const QMargins margins = layout()->contentsMargins();
    return {std::max(base.width(), width + margins.left() + margins.right()),
            std::max(base.height(), 360)};
}

} // namespace lmx
