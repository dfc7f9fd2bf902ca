#include "mainwindow/Controls.h"

#include <QAccessibleWidget>
#include <QImageReader>
#include <QPixmap>
#include <QKeyEvent>
#include <QPainter>
#include <QtMath>
#include <QSignalBlocker>
#include <QStyle>
#include <QStyleOptionButton>

#include <limits>

QIcon ProgramIcon()
{
    // Read once for the application and the window alike.
    static const QIcon icon = [] {
        // The picture is built into the window's library, whose unreferenced
        // parts the linker leaves out: asked for by name, it stays.
        Q_INIT_RESOURCE(pochifude);
        // Known to be PNG: left to guess, the reader would load every image
        // plugin to ask whether it is theirs.
        QImageReader reader(QStringLiteral(":/pochifude.png"), "png");
        reader.setAutoDetectImageFormat(false);
        return QIcon(QPixmap::fromImage(reader.read()));
    }();
    return icon;
}

QFont WithJapaneseGothic(const QFont& font)
{
    QFont result = font;
    result.setFamilies({font.family(), QStringLiteral("Noto Sans CJK JP"), QStringLiteral("IPAexGothic")});
    return result;
}

TEdit::TEdit(const QString& text, QWidget* parent) : QLineEdit(parent)
{
    setMaxLength(std::numeric_limits<int>::max());
    // Given its text only now: QLineEdit lays out a text it is built with in
    // the application's font before it takes the box's own, which at
    // start-up looks up faces for kana and kanji that nothing else shows.
    setText(text);
}

void TEdit::TakeKeysDirectly()
{
    direct_ = true;
    setAttribute(Qt::WA_InputMethodEnabled, false);
    setInputMethodHints(Qt::ImhDigitsOnly | Qt::ImhPreferLatin);
}

QVariant TEdit::inputMethodQuery(Qt::InputMethodQuery query) const
{
    // The line edit answers that it takes input whenever it is enabled;
    // the platform's input context asks exactly this before it filters keys.
    if (direct_ && query == Qt::ImEnabled) return false;
    return QLineEdit::inputMethodQuery(query);
}

void TEdit::keyReleaseEvent(QKeyEvent* event)
{
    QLineEdit::keyReleaseEvent(event);
    if (!event->isAutoRepeat()) emit KeyUp(event->key(), event->modifiers());
}

TTrackBar::TTrackBar(QWidget* parent) : QSlider(Qt::Horizontal, parent)
{
    // The range is set before the position exists, so building the slider
    // raises no change.
    setRange(-150, 150);
    setValue(0);
    setSingleStep(1);
    setPageStep(2);
    setTickPosition(QSlider::TicksBelow);
    setTickInterval(1);
    connect(this, &QSlider::valueChanged, this, &TTrackBar::Change);
    connect(this, &QSlider::sliderReleased, this, &TTrackBar::Change);
}

void TTrackBar::Interrupt()
{
    interrupted_ = true;
    ForgetPress();
}

void TTrackBar::ForgetPress()
{
    setRepeatAction(SliderNoAction);
    // QSlider holds on to the pressed part (and a handle's drag) until it
    // sees the release, which went to the box. It is given one now, quietly:
    // the box has said all that this press will say.
    const QSignalBlocker quiet(this);
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(), mapToGlobal(QPointF()), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QSlider::mouseReleaseEvent(&release);
}

void TTrackBar::mousePressEvent(QMouseEvent* event)
{
    interrupted_ = false;
    QSlider::mousePressEvent(event);
    // QSlider takes a click's first step before it starts repeating, so a
    // box that opened in that step is answered once the press is through.
    if (interrupted_) ForgetPress();
}

void TTrackBar::keyPressEvent(QKeyEvent* event)
{
    if (!event->isAutoRepeat()) {
        interrupted_ = false;
    } else if (interrupted_) {
        event->accept();
        return;
    }
    // A key that moves the slider notifies even where the slider cannot
    // move further, as at either end.
    const int before = value();
    QSlider::keyPressEvent(event);
    switch (event->key()) {
    case Qt::Key_Left: case Qt::Key_Right: case Qt::Key_Up: case Qt::Key_Down:
    case Qt::Key_PageUp: case Qt::Key_PageDown: case Qt::Key_Home: case Qt::Key_End:
        if (event->isAccepted() && value() == before) emit Change();
        break;
    default:
        break;
    }
}

void TLabel::SetCaption(const QString& value)
{
    setText(value);
    resize(sizeHint().width(), height());
    OfferWhole();
}

void TLabel::LimitWidth(int width)
{
    limited_ = true;
    // Drawn by the label itself when cut short, so the text is plain.
    setTextFormat(Qt::PlainText);
    setMaximumWidth(width);
    OfferWhole();
}

QString TLabel::ShownCaption() const
{
    if (!limited_) return text();
    // Cut in the middle: faces of one family differ at their ends (行書,
    // 草書), and the start says which family.
    return fontMetrics().elidedText(text(), Qt::ElideMiddle, contentsRect().width());
}

void TLabel::SetMeaning(const QString& meaning)
{
    meaning_ = meaning;
    OfferWhole();
}

void TLabel::OfferWhole()
{
    if (limited_) setToolTip(ShownCaption() == text() ? QString() : text());
    // Assistive technology hears the whole caption, after what it is.
    if (!meaning_.isEmpty()) {
        setAccessibleName(QStringLiteral("%1：%2").arg(meaning_, text()));
    } else if (limited_) {
        setAccessibleName(text());
    }
}

void TLabel::paintEvent(QPaintEvent* event)
{
    const QString shown = ShownCaption();
    if (shown == text()) {
        QLabel::paintEvent(event);
        return;
    }
    QPainter painter(this);
    style()->drawItemText(&painter, contentsRect(), QStyle::visualAlignment(layoutDirection(), alignment()),
                          palette(), isEnabled(), shown, foregroundRole());
}

void TLabel::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    OfferWhole();
}

void TLabel::changeEvent(QEvent* event)
{
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) OfferWhole();
}

TButton::TButton(const QString& caption, QWidget* parent) : QPushButton(caption, parent)
{
    setAutoDefault(false);
    setDefault(false);
}

int TButton::CaptionWidth() const
{
    QStyleOptionButton option;
    initStyleOption(&option);
    // The text, the style's margin on either side and its frame.
    const int margin = style()->pixelMetric(QStyle::PM_ButtonMargin, &option, this);
    const int frame = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, this);
    return fontMetrics().size(Qt::TextShowMnemonic, text()).width() + margin + 2 * frame;
}

void TButton::resizeEvent(QResizeEvent* event)
{
    QPushButton::resizeEvent(event);
    FitCaption();
}

void TButton::changeEvent(QEvent* event)
{
    QPushButton::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) FitCaption();
}

void TButton::FitCaption()
{
    if (fitting_ || width() <= 0) return;
    fitting_ = true;
    // Start from the window's font each time, so that a wider button gets
    // the full size back.
    QFont font = parentWidget() ? parentWidget()->font() : QFont();
    setFont(font);
    const int full = font.pixelSize() > 0 ? font.pixelSize() : QFontInfo(font).pixelSize();
    for (int size = full - 1; size >= 6 && CaptionWidth() > width(); --size) {
        font.setPixelSize(size);
        setFont(font);
    }
    fitting_ = false;
}

namespace {

QAccessibleInterface* ImageAccessible(const QString& className, QObject* object)
{
    if (className != QLatin1String(TImage::staticMetaObject.className()) || !object || !object->isWidgetType())
        return nullptr;
    return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Graphic);
}

} // namespace

TImage::TImage(QWidget* parent) : QWidget(parent)
{
    static const bool installed = [] {
        QAccessible::installFactory(ImageAccessible);
        return true;
    }();
    Q_UNUSED(installed);
}

void TImage::SetPicture(std::shared_ptr<const TMetafile> picture)
{
    // A slider step repaints only where a column was and now is, so that a
    // background picture is not copied to the screen again in full.
    const bool comparable = picture_ && picture && picture_->Width() == Width() && picture_->Height() == Height();
    QRegion changed = comparable ? picture->Changed(*picture_) : QRegion(rect());
    if (comparable && scale_ < 1) {
        // Each rectangle's shown pixels, a pixel wider for the rounding.
        QRegion shown;
        for (const QRect& r : changed)
            shown += QRectF(r.x() * scale_, r.y() * scale_, r.width() * scale_, r.height() * scale_)
                         .toAlignedRect()
                         .adjusted(-1, -1, 1, 1);
        changed = shown;
    }
    picture_ = std::move(picture);
    if (!changed.isEmpty()) update(changed);
}

void TImage::ShowScaled(QSize extent, double scale)
{
    extent_ = extent;
    scale_ = std::clamp(scale, 0.0, 1.0);
    resize(scale_ < 1 ? QSize(qFloor(extent.width() * scale_), qFloor(extent.height() * scale_)) : extent);
    update();
}

void TImage::paintEvent(QPaintEvent* event)
{
    if (!picture_) return;
    QPainter painter(this);
    const QRectF target = scale_ < 1 ? QRectF(0, 0, picture_->Width() * scale_, picture_->Height() * scale_)
                                     : QRectF(0, 0, picture_->Width(), picture_->Height());
    picture_->Replay(painter, target, event->region());
}
