/*
 * Lets the user pick a face and a point size, with a live sample and a warning when another face
 * would stand in. The name box is the centre: a choice in the list is copied into it, and its
 * changes drive both the sample and the warning. Typing also moves the list, without overwriting
 * what was typed. The dialog edits its own copy of the font, which RunFontDialog hands back after
 * OK alone.
 */
#include "mainwindow/FontDialog.h"

#include "mainwindow/CompositionState.h"
#include "compose/FontMatch.h"
#include "compose/Metafile.h"
#include "compose/SysUtils.h"
#include "compose/VerticalText.h"
#include "mainwindow/Controls.h"

#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QSignalBlocker>

namespace {

const int kPointSizes[] = {8, 9, 10, 11, 12, 14, 16, 18, 20, 22, 24, 26, 28, 36, 48, 72};
const QString kSampleText = QStringLiteral("お年玉 Aa1");

// The chosen face set downwards by the envelope's own engine, so the user
// sees whether characters stand or lie.
class Sample : public QWidget {
public:
    using QWidget::QWidget;
    void Show(const QString& face)
    {
        face_ = face;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        // Filled before the try, so a failure further down leaves a white box.
        painter.fillRect(rect(), Qt::white);
        try {
            TMetafile picture(width(), height());
            TMetafileCanvas canvas(picture, DefaultTextEngine());
            canvas.Brush.Color = Qt::white;
            canvas.Font.Name = face_;
            // An eighth of the height, but no more than the width. At the minimum 120 by 260 that
            // is min(120, 32) = 32, so Height is -32 and the text is placed at x = 60 + 16 = 76.
            canvas.Font.Height = -std::min(width(), height() / 8);
            canvas.TextOut(width() / 2 + std::min(width(), height() / 8) / 2, 4, kSampleText);
            canvas.Finish();
            picture.Replay(painter, QRectF(0, 0, width(), height()));
        } catch (const Exception&) {
            // No face to show: the sample stays blank.
        }
    }

private:
    QString face_;
};

class FontDialog : public QDialog {
public:
    FontDialog(QWidget* parent, const TFont& font) : QDialog(parent), font_(font)
    {
        setWindowTitle(QStringLiteral("フォント"));
        auto* grid = new QGridLayout(this);
        grid->addWidget(new QLabel(QStringLiteral("フォント名:"), this), 0, 0);
        grid->addWidget(new QLabel(QStringLiteral("サイズ:"), this), 0, 1);
        name_ = new QLineEdit(font.Name, this);
        faces_ = new QListWidget(this);
        faces_->addItems(FontDialogFaces());
        sizes_ = new QComboBox(this);
        sizes_->setEditable(true);
        for (int points : kPointSizes) sizes_->addItem(IntToStr(points));
        // The list marks the size the box shows, or nothing for a size it
        // does not list.
        const int listed = sizes_->findText(IntToStr(font.Size()));
        // findText gives -1 for an unlisted size such as 13, and index -1 empties the edit box.
        // The text must therefore be set afterwards.
        sizes_->setCurrentIndex(listed);
        sizes_->setEditText(IntToStr(font.Size()));
        sample_ = new Sample(this);
        sample_->setMinimumSize(120, 260);
        grid->addWidget(name_, 1, 0);
        grid->addWidget(sizes_, 1, 1);
        grid->addWidget(faces_, 2, 0);
        grid->addWidget(sample_, 2, 1);
        standIn_ = new QLabel(this);
        standIn_->setObjectName(QStringLiteral("standIn"));
        standIn_->setWordWrap(true);
        grid->addWidget(standIn_, 3, 0, 1, 2);
        auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
        grid->addWidget(buttons, 4, 0, 1, 2);
        faces_->setObjectName(QStringLiteral("faces"));
        sizes_->setObjectName(QStringLiteral("sizes"));
        name_->setObjectName(QStringLiteral("name"));

        connect(buttons, &QDialogButtonBox::accepted, this, &FontDialog::AcceptIfValid);
        connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
        connect(faces_, &QListWidget::currentTextChanged, name_, &QLineEdit::setText);
        connect(name_, &QLineEdit::textChanged, sample_, &Sample::Show);
        connect(name_, &QLineEdit::textChanged, this, &FontDialog::ShowStandIn);
        // textEdited comes from typing and not from setText, so a pick in the list, which sets the
        // name, does not start a search in turn.
        connect(name_, &QLineEdit::textEdited, this, &FontDialog::SelectNearest);
        const auto found = faces_->findItems(font.Name, Qt::MatchExactly);
        if (!found.isEmpty()) faces_->setCurrentItem(found.first());
        // Asked for directly, because selecting the current face above writes the name the box
        // already holds, which emits no textChanged, and an unlisted face selects nothing.
        sample_->Show(font.Name);
        ShowStandIn(font.Name);
        resize(520, 440);
    }

    TFont Chosen() const { return font_; }

private:
    void AcceptIfValid()
    {
        bool ok = false;
        const int points = sizes_->currentText().trimmed().toInt(&ok);
        // Whole points from 1 to 1000 pass; 10.5 fails in toInt. A refusal leaves the dialog open
        // and font_ as it was.
        if (!ok || points <= 0 || points > 1000 || name_->text().isEmpty()) {
            sizes_->setFocus();
            return;
        }
        font_.Name = name_->text();
        // Points become pixels, negated as in the sample: 12 points at 96 pixels per inch give 12
        // * 96 / 72 = 16, so Height is -16.
        font_.Height = -MulDiv(points, font_.PixelsPerInch, 72);
        accept();
    }

    // A face name that is not installed ("@メイリオ" on Linux) is set in
    // whatever fontconfig picks instead: say which.
    void ShowStandIn(const QString& faceName)
    {
        const FaceRequest request = ParseFaceName(faceName);
        QString text;
        if (!request.family.isEmpty()) {
            try {
                const FontFamily& family = DefaultTextEngine().Fonts().Match(request.family);
                if (!family.IsInstalledAs(request.family)) {
                    text = QStringLiteral("「%1」はインストールされていません。代わりに「%2」で表示します")
                               .arg(request.family, family.PrimaryFamilyName());
                }
            } catch (const Exception&) {
                text = QStringLiteral("「%1」に使える書体がありません").arg(request.family);
            }
        }
        standIn_->setText(text);
        // An empty text, from an empty name or an installed family, hides the previous name's
        // warning.
        standIn_->setVisible(!text.isEmpty());
    }

    // A face name being typed moves the list to the face it names, or the
    // first one it begins, without changing what was typed: the Japanese
    // faces come after every Latin family, far down the list.
    void SelectNearest(const QString& typed)
    {
        const QString text = typed.trimmed();
        if (text.isEmpty()) return;
        QListWidgetItem* nearest = nullptr;
        // Strictest match first, ignoring case: the whole name, its beginning, then any part. If
        // MS Gothic were the only face, "ms g" would find it in the second pass and "gothic" in
        // the third.
        for (const Qt::MatchFlags how : {Qt::MatchFixedString, Qt::MatchStartsWith, Qt::MatchContains}) {
            const QList<QListWidgetItem*> found = faces_->findItems(text, how);
            if (!found.isEmpty()) {
                nearest = found.first();
                break;
            }
        }
        if (!nearest) return;
        // Otherwise the new current item would emit currentTextChanged and replace the half-typed
        // name. The highlight still moves, since the selection model is a separate object.
        const QSignalBlocker keep(faces_);
        faces_->setCurrentItem(nearest);
        faces_->scrollToItem(nearest, QAbstractItemView::PositionAtTop);
    }

    TFont font_;
    QLabel* standIn_;
    QLineEdit* name_;
    QListWidget* faces_;
    QComboBox* sizes_;
    Sample* sample_;
};

} // namespace

QStringList FontDialogFaces()
{
    QStringList faces;
    for (const InstalledFamily& family : InstalledFamilies()) {
        faces.append(family.name);
        // The plain name goes in before its @ form, so a search that matches both in one pass
        // lands on the plain one.
        if (family.japanese) faces.append(QLatin1Char('@') + family.name);
    }
    return faces;
}

bool RunFontDialog(QWidget* parent, TFont& font)
{
    FontDialog dialog(parent, font);
    if (dialog.exec() != QDialog::Accepted) return false;
    font = dialog.Chosen();
    return true;
}
