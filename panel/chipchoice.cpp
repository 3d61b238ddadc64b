// SPDX-License-Identifier: MIT
#include "panel/chipchoice.h"

#include "panel/texts.h"

#include <QSettings>

namespace lmx {

namespace {

QSettings userSettings() {
    return QSettings(QStringLiteral("lmx23x6"), QStringLiteral("lmx23x6"));
}

const QString kChipKey = QStringLiteral("plan/chip");

} // namespace

Chip loadChipChoice() {
    const QString name = userSettings().value(kChipKey).toString();
    return chipByName(name.toStdString()).value_or(kDefaultChip);
}

void saveChipChoice(Chip chip) {
    QSettings settings = userSettings();
    settings.setValue(kChipKey, fromView(chipName(chip)));
    settings.sync();
}

ChipChoice::ChipChoice(QObject* parent)
    : QObject(parent) {}

Chip ChipChoice::chip() {
    if (!m_chip) {
        m_chip = loadChipChoice();
    }
    return *m_chip;
}

void ChipChoice::choose(Chip chip) {
    saveChipChoice(chip);
    if (chip == m_chip) {
        return;
    }
    m_chip = chip;
    emit changed(chip);
}

} // namespace lmx
