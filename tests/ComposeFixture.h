#pragma once
// A window whose preview is the worked example's 496 × 701, with a solid
// background picture under the texts so that every white strip shows.

#include "ScriptedDialogs.h"
#include "mainwindow/ComposePreview.h"
#include "mainwindow/CompositionState.h"
#include "compose/VerticalText.h"
#include "mainwindow/Unit1.h"

#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

struct ComposeFixture {
    ScriptedDialogs dialogs;
    QTemporaryDir dir;
    TForm1 form{nullptr, 120};
    QString redPicture;

    ComposeFixture()
    {
        ResetCompositionState();
        form.FormCreate(&form);
        form.Image1->resize(496, 701);
        QImage red(40, 40, QImage::Format_RGB32);
        red.fill(Qt::red);
        redPicture = dir.filePath(QStringLiteral("red.png"));
        red.save(redPicture);
    }

    // Ticks "背景" with file as the next answer of the file dialog.
    void UseBackground(const QString& file)
    {
        form.CheckBox1->setChecked(true);
        dialogs.fileAnswers.push_back(file);
    }
    void UseRedBackground() { UseBackground(redPicture); }

    static QImage Render(const TMetafile& picture, double scale = 1.0)
    {
        QImage image(int(picture.Width() * scale), int(picture.Height() * scale), QImage::Format_RGB32);
        image.fill(Qt::gray);
        QPainter p(&image);
        picture.Replay(p, QRectF(0, 0, image.width(), image.height()));
        return image;
    }

    QImage Preview() const { return Render(*form.Image1->Picture()); }

    int NameShift() const
    {
        return DefaultTextEngine().TextWidth(form.Label3->Caption(), StrToInt(form.Label4->Caption()), QStringLiteral("あ"));
    }
};

inline bool IsWhite(QRgb c) { return qRed(c) > 250 && qGreen(c) > 250 && qBlue(c) > 250; }
inline bool IsRed(QRgb c) { return qRed(c) > 200 && qGreen(c) < 60 && qBlue(c) < 60; }
inline bool IsDark(QRgb c) { return qRed(c) < 100 && qGreen(c) < 100 && qBlue(c) < 100; }

// The strip crossing row y over the red background: its first and
// one-past-last column, or (-1, -1) when the row is all red.
inline std::pair<int, int> WhiteRun(const QImage& image, int y, int from = 0)
{
    int left = -1;
    for (int x = from; x < image.width(); ++x) {
        const bool strip = !IsRed(image.pixel(x, y));
        if (strip && left < 0) left = x;
        if (!strip && left >= 0) return {left, x};
    }
    return {left, left < 0 ? -1 : image.width()};
}

// The first row from the top, in column x, that is not red.
inline int FirstNonRedRow(const QImage& image, int x)
{
    for (int y = 0; y < image.height(); ++y)
        if (!IsRed(image.pixel(x, y))) return y;
    return -1;
}
