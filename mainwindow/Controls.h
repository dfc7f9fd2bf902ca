#pragma once
// The window's controls: Qt widgets with the few properties and events the
// handlers rely on, under the names the handlers use.

#include "compose/Metafile.h"

#include <QCheckBox>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QWidget>

#include <memory>

// The program's icon, for its windows.
QIcon ProgramIcon();

// A screen font of the given family whose kana and kanji come from a
// Japanese Gothic face. Left to fontconfig's fallback order outside a
// Japanese locale they may come from whichever brush face is installed.
QFont WithJapaneseGothic(const QFont& font);

class TEdit : public QLineEdit {
    Q_OBJECT
public:
    // Any length of text: a name is never cut short.
    explicit TEdit(const QString& text, QWidget* parent = nullptr);
    QString Text() const { return text(); }
    void SetText(const QString& value) { setText(value); }
    // Keys reach the box as they are typed, never through the input method,
    // as in the number fields of Japanese desktop programs: with the input
    // method on, a digit would otherwise wait as composition the key's
    // release cannot read.
    void TakeKeysDirectly();

    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;

signals:
    // Every key release that reaches the box; never for text set by the program.
    void KeyUp(int key, Qt::KeyboardModifiers shift);

protected:
    void keyReleaseEvent(QKeyEvent* event) override;

private:
    bool direct_ = false;
};

// A horizontal slider from -150 to 150. Change() follows every position the
// program sets, when it differs from the last, and every user move, the end
// of a drag included.
class TTrackBar : public QSlider {
    Q_OBJECT
public:
    explicit TTrackBar(QWidget* parent = nullptr);
    int Position() const { return value(); }
    void SetPosition(int position) { setValue(position); }

    // Ends what the mouse or a held key is doing with the slider, because an
    // error box is opening over it. The box takes the mouse button's release,
    // so without this the slider would go on stepping behind the box; a held
    // key steps again only once it is pressed anew.
    void Interrupt();

signals:
    void Change();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void ForgetPress();

    bool interrupted_ = false;
};

class TLabel : public QLabel {
    Q_OBJECT
public:
    using QLabel::QLabel;
    // The whole text, whatever the label has room to show.
    QString Caption() const { return text(); }
    // Sized to its text, as a caption that grows with what it says, up to
    // its limit.
    void SetCaption(const QString& value);

    // Keeps the label within width: a caption that would run further is
    // shown cut short with "…" in its middle, and whole in the tooltip; the
    // accessible name is always the whole caption.
    void LimitWidth(int width);
    // The text as drawn.
    QString ShownCaption() const;
    // What the caption is, said before it to assistive technology: a face
    // name or a bare number means nothing heard on its own.
    void SetMeaning(const QString& meaning);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void OfferWhole();

    bool limited_ = false;
    QString meaning_;
};

// A push button whose caption is always readable whole: when the window's
// font would not fit the button at this resolution, the caption is set a
// little smaller rather than clipped. The button keeps its place and size.
class TButton : public QPushButton {
    Q_OBJECT
public:
    explicit TButton(const QString& caption, QWidget* parent = nullptr);
    // The width the caption needs with the button's current font.
    int CaptionWidth() const;
    // Sets the caption in the largest size up to the window's font that
    // fits the button's width; the window calls it once the button is
    // placed (a hidden widget hears of its size only when shown).
    void FitCaption();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    bool fitting_ = false;
};

class TCheckBox : public QCheckBox {
    Q_OBJECT
public:
    using QCheckBox::QCheckBox;
    bool Checked() const { return isChecked(); }
};

// Shows a recorded picture at its own extent from its top-left corner, one
// picture unit to one logical pixel, so it stays sharp on any screen.
// Assistive technology hears of it as a picture.
class TImage : public QWidget {
    Q_OBJECT
public:
    explicit TImage(QWidget* parent = nullptr);
    std::shared_ptr<const TMetafile> Picture() const { return picture_; }
    void SetPicture(std::shared_ptr<const TMetafile> picture);

    // The preview's own pixels, which a composition is laid out in: the
    // box's size, unless the box shows them smaller.
    int Width() const { return scale_ < 1 ? extent_.width() : width(); }
    int Height() const { return scale_ < 1 ? extent_.height() : height(); }
    // Shows a preview of extent pixels at scale (at most 1) of them, drawn
    // at that size rather than shrunk as a bitmap; 1 shows them as they are.
    void ShowScaled(QSize extent, double scale);
    double Scale() const { return scale_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::shared_ptr<const TMetafile> picture_;
    QSize extent_;
    double scale_ = 1;
};
