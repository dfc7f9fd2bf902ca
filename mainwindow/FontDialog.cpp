#include "mainwindow/FontDialog.h"

#include "compose/CompositionState.h"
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
        painter.fillRect(rect(), Qt::white);
        try {
            TMetafile picture(width(), height());
            TMetafileCanvas canvas(picture, DefaultTextEngine());
            canvas.Brush.Color = Qt::white;
            canvas.Font.Name = face_;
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
        sizes_->setCurrentText(IntToStr(font.Size()));
        sample_ = new Sample(this);
        sample_->setMinimumSize(120, 260);
        grid->addWidget(name_, 1, 0);
        grid->addWidget(sizes_, 1, 1);
        grid->addWidget(faces_, 2, 0);
        grid->addWidget(sample_, 2, 1);
        auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
        grid->addWidget(buttons, 3, 0, 1, 2);

        connect(buttons, &QDialogButtonBox::accepted, this, &FontDialog::AcceptIfValid);
        connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
        connect(faces_, &QListWidget::currentTextChanged, name_, &QLineEdit::setText);
        connect(name_, &QLineEdit::textChanged, sample_, &Sample::Show);
        const auto found = faces_->findItems(font.Name, Qt::MatchExactly);
        if (!found.isEmpty()) faces_->setCurrentItem(found.first());
        sample_->Show(font.Name);
        resize(520, 420);
    }

    TFont Chosen() const { return font_; }

private:
    void AcceptIfValid()
    {
        bool ok = false;
        const int points = sizes_->currentText().trimmed().toInt(&ok);
        if (!ok || points <= 0 || points > 1000 || name_->text().isEmpty()) {
            sizes_->setFocus();
            return;
        }
        font_.Name = name_->text();
        font_.Height = -MulDiv(points, font_.PixelsPerInch, 72);
        accept();
    }

    TFont font_;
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
