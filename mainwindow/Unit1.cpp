#include "mainwindow/Unit1.h"

#include "mainwindow/ComposePreview.h"
#include "mainwindow/CompositionState.h"
#include "mainwindow/ErrorBox.h"
#include "mainwindow/JobWatch.h"
#include "mainwindow/Notify.h"
#include "mainwindow/PrintGuard.h"
#include "compose/SysUtils.h"
#include "print/PageSetup.h"

#include <QGuiApplication>
#include <QFontDatabase>
#include <QScreen>
#include <QWindow>

#include <cmath>
#include <exception>

TForm1* Form1 = nullptr;

namespace {

// The layout below is drawn for this resolution.
constexpr int kDesignPixelsPerInch = 120;
// The window font's height at that resolution (negative: the em height).
constexpr int kDesignFontHeight = -13;
constexpr int kDesignClientWidth = 1075;
constexpr int kDesignClientHeight = 645;
// The least room between a face name and its size, in design pixels.
constexpr int kLabelGap = 8;

constexpr int kExtraWidth = 376;
constexpr int kExtraHeight = 50;
constexpr int kMinimumHeight = 752;
constexpr int kMinimumHeightMargin = 10;
// What the grey PreView and 印刷 say until a paper is chosen.
const QString kSetupFirst = QStringLiteral("先に「プリンタ－設定」で、プリンターと用紙を選んでください");

// While a key handler sets its slider, the slider's change handler runs
// nested inside it; an error there belongs to the key handler, which ends
// with it, and is shown once, by the key handler's guard.
std::exception_ptr* nestedFailure = nullptr;

// slider: the slider whose move runs the handler. The error box takes the
// mouse and the keys from it, so it is told to stop stepping before the box
// opens: one click, one step and at most one box.
template <typename Handler>
auto Guarded(TForm1* form, Handler handler, TTrackBar* slider = nullptr)
{
    return [form, handler, slider] {
        try {
            (form->*handler)(form);
        } catch (...) {
            if (nestedFailure) {
                *nestedFailure = std::current_exception();
            } else {
                if (slider) slider->Interrupt();
                HandleException();
            }
        }
    };
}

} // namespace

QFont WindowFont()
{
    QFont font = WithJapaneseGothic(QFont(QStringLiteral("Tahoma")));
    // Where "Tahoma" is not installed, Qt would ask fontconfig, for every
    // script the window shows, which faces stand in for it, and then for
    // theirs, before it takes the next family of the list, the one it ends
    // with anyway: a tenth of the start-up. Asked for after that face, it
    // costs nothing for the scripts that face covers, and every text still
    // comes out in the same faces and glyphs.
    if (!QFontDatabase::hasFamily(font.family())) {
        QStringList families = font.families();
        families.swapItemsAt(0, 1);
        font.setFamilies(families);
    }
    return font;
}

int ScreenPixelsPerInch()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? static_cast<int>(std::lround(screen->logicalDotsPerInchY())) : 96;
}

TForm1::TForm1(QWidget* owner, int pixelsPerInch)
    : QWidget(owner), pixelsPerInch_(pixelsPerInch > 0 ? pixelsPerInch : ScreenPixelsPerInch())
{
    Form1 = this;
    setWindowTitle(QStringLiteral("ポチフデ        Ver1.00       2013.07.30"));
    setWindowIcon(ProgramIcon());
    setPalette(QGuiApplication::palette());
    setBackgroundRole(QPalette::Button);
    setAutoFillBackground(true);
    QFont font = WindowFont();
    font.setPixelSize(-MulDiv(kDesignFontHeight, pixelsPerInch_, kDesignPixelsPerInch));
    setFont(font);
    resize(Scaled(kDesignClientWidth), Scaled(kDesignClientHeight));
    BuildControls();
    ConnectHandlers();
    NameControls();
}

TForm1::~TForm1()
{
    if (Form1 == this) Form1 = nullptr;
}

int TForm1::Scaled(int value) const
{
    return MulDiv(value, pixelsPerInch_, kDesignPixelsPerInch);
}

QRect TForm1::Scaled(int left, int top, int width, int height) const
{
    // Edges are scaled, so that neighbours stay neighbours after rounding.
    const int l = Scaled(left), t = Scaled(top);
    return QRect(l, t, Scaled(left + width) - l, Scaled(top + height) - t);
}

void TForm1::BuildControls()
{
    auto place = [this](QWidget* w, int left, int top, int width, int height) {
        w->setGeometry(Scaled(left, top, width, height));
    };
    auto label = [&](const QString& text, int left, int top, int width, int height) {
        auto* l = new TLabel(text, this);
        place(l, left, top, width, height);
        // A caption grows to its text, so a face whose letters run wider
        // than the layout's own font still shows it whole.
        l->ensurePolished();
        if (l->sizeHint().width() > l->width()) l->resize(l->sizeHint().width(), l->height());
        return l;
    };
    auto edit = [&](const QString& text, int left, int top, int width, int height) {
        auto* e = new TEdit(text, this);
        place(e, left, top, width, height);
        return e;
    };
    auto button = [&](const QString& caption, int left, int top, int width, int height) {
        auto* b = new TButton(caption, this);
        place(b, left, top, width, height);
        b->FitCaption();
        return b;
    };
    auto slider = [&](int left, int top, int width, int height) {
        auto* s = new TTrackBar(this);
        place(s, left, top, width, height);
        return s;
    };
    const QString vertical = QStringLiteral("縦補正");
    const QString horizontal = QStringLiteral("横補正");
    const QString fontSetting = QStringLiteral("フオント設定");

    Image1 = new TImage(this);
    place(Image1, 360, -1, 617, 609);
    Label1 = label(QStringLiteral("Label1"), 126, 152, 37, 16);
    Label2 = label(QStringLiteral("Label2"), 257, 152, 37, 16);
    Label3 = label(QStringLiteral("Label3"), 142, 420, 37, 16);
    Label4 = label(QStringLiteral("Label4"), 257, 420, 37, 16);
    // A face name stops short of the size beside it.
    Label1->LimitWidth(Label2->x() - Scaled(kLabelGap) - Label1->x());
    Label3->LimitWidth(Label4->x() - Scaled(kLabelGap) - Label3->x());
    Label7 = label(vertical, 26, 90, 45, 16);
    Label8 = label(horizontal, 175, 90, 45, 16);
    Label9 = label(vertical, 26, 226, 45, 16);
    Label10 = label(horizontal, 181, 230, 45, 16);
    Label5 = label(vertical, 26, 336, 45, 16);
    Label6 = label(horizontal, 181, 344, 45, 16);
    Edit1 = edit(QStringLiteral("お年玉"), 24, 56, 276, 24);
    Edit2 = edit(QStringLiteral("名前1"), 26, 196, 281, 24);
    Edit3 = edit(QStringLiteral("名前2"), 26, 306, 281, 24);
    Button1 = button(fontSetting, 26, 149, 83, 25);
    Button2 = button(fontSetting, 26, 417, 83, 25);
    Button3 = button(QStringLiteral("PreView"), 24, 16, 75, 25);
    Button4 = button(QStringLiteral("印刷"), 224, 528, 83, 25);
    Button5 = button(QStringLiteral("終了"), 24, 600, 83, 25);
    Button6 = button(QStringLiteral("プリンタ－設定"), 26, 528, 83, 25);
    CheckBox1 = new TCheckBox(QStringLiteral("背景"), this);
    place(CheckBox1, 26, 480, 97, 17);
    Edit4 = edit(QStringLiteral("0"), 85, 112, 70, 24);
    Edit5 = edit(QStringLiteral("0"), 232, 112, 70, 24);
    Edit6 = edit(QStringLiteral("0"), 85, 254, 70, 24);
    Edit7 = edit(QStringLiteral("0"), 242, 254, 70, 24);
    TrackBar1 = slider(77, 86, 86, 20);
    TrackBar2 = slider(226, 86, 86, 16);
    TrackBar3 = slider(77, 226, 86, 16);
    TrackBar4 = slider(232, 226, 86, 20);
    Button7 = button(QStringLiteral("背景変更"), 232, 480, 75, 25);
    Edit8 = edit(QStringLiteral("0"), 85, 366, 70, 24);
    Edit9 = edit(QStringLiteral("0"), 242, 366, 70, 24);
    TrackBar5 = slider(77, 343, 86, 17);
    TrackBar6 = slider(232, 344, 86, 16);

    FontDialog1 = new TFontDialog;
    // The dialog's font keeps its stored height; only its resolution is
    // the screen's, read once here.
    FontDialog1->Font.PixelsPerInch = pixelsPerInch_;
    FontDialog1->Font.Height = kDesignFontHeight;
    PrinterSetupDialog1 = new TPrinterSetupDialog;
    OpenDialog1 = new TOpenDialog;
    connect(this, &QObject::destroyed, [fd = FontDialog1, pd = PrinterSetupDialog1, od = OpenDialog1] {
        delete fd;
        delete pd;
        delete od;
    });

    for (TEdit* box : {Edit4, Edit5, Edit6, Edit7, Edit8, Edit9}) box->TakeKeysDirectly();

    Button3->setEnabled(false);
    Button4->setEnabled(false);
    // Grey until a paper is chosen: said where the pointer rests on them.
    Button3->setToolTip(kSetupFirst);
    Button4->setToolTip(kSetupFirst);

    const QWidget* tabOrder[] = {Edit1, Edit2, Edit3, Button1, Button2, Button3, Button4, Button5,
                                 Button6, CheckBox1, Edit4, Edit5, Edit6, Edit7, TrackBar1, TrackBar2,
                                 TrackBar3, TrackBar4, Button7, Edit8, Edit9, TrackBar5, TrackBar6};
    for (std::size_t i = 1; i < std::size(tabOrder); ++i)
        setTabOrder(const_cast<QWidget*>(tabOrder[i - 1]), const_cast<QWidget*>(tabOrder[i]));
}

void TForm1::NameControls()
{
    const std::pair<QObject*, const char*> names[] = {
        {Image1, "Image1"},       {Edit1, "Edit1"},         {Edit2, "Edit2"},         {Edit3, "Edit3"},
        {Button1, "Button1"},     {Button2, "Button2"},     {Label1, "Label1"},       {Label2, "Label2"},
        {Label3, "Label3"},       {Label4, "Label4"},       {Button3, "Button3"},     {Button4, "Button4"},
        {Button5, "Button5"},     {Button6, "Button6"},     {CheckBox1, "CheckBox1"}, {Label7, "Label7"},
        {Label8, "Label8"},       {Label9, "Label9"},       {Label10, "Label10"},     {Edit4, "Edit4"},
        {Edit5, "Edit5"},         {Edit6, "Edit6"},         {Edit7, "Edit7"},         {TrackBar1, "TrackBar1"},
        {TrackBar2, "TrackBar2"}, {TrackBar3, "TrackBar3"}, {TrackBar4, "TrackBar4"}, {Button7, "Button7"},
        {Label5, "Label5"},       {Label6, "Label6"},       {Edit8, "Edit8"},         {Edit9, "Edit9"},
        {TrackBar5, "TrackBar5"}, {TrackBar6, "TrackBar6"},
    };
    for (const auto& [object, name] : names) object->setObjectName(QString::fromLatin1(name));
    setObjectName(QStringLiteral("Form1"));

    // What a screen reader says of each control: what it does and for which
    // text. The captions alone say "フオント設定" twice and "縦補正" three
    // times, and the boxes and sliders have none.
    const std::pair<QWidget*, QString> spoken[] = {
        {Edit1, QStringLiteral("題")},
        {Edit2, QStringLiteral("名前1")},
        {Edit3, QStringLiteral("名前2")},
        {Button1, QStringLiteral("題のフォント設定")},
        {Button2, QStringLiteral("名前のフォント設定")},
        {Button3, QStringLiteral("プレビューを更新")},
        {Button4, QStringLiteral("印刷")},
        {Button5, QStringLiteral("終了")},
        {Button6, QStringLiteral("プリンターと用紙の設定")},
        {CheckBox1, QStringLiteral("背景の画像を表示")},
        {Button7, QStringLiteral("背景の画像を変更")},
        {Edit4, QStringLiteral("題の縦補正 (数値)")},
        {Edit5, QStringLiteral("題の横補正 (数値)")},
        {Edit6, QStringLiteral("名前1の縦補正 (数値)")},
        {Edit7, QStringLiteral("名前1の横補正 (数値)")},
        {Edit8, QStringLiteral("名前2の縦補正 (数値)")},
        {Edit9, QStringLiteral("名前2の横補正 (数値)")},
        {TrackBar1, QStringLiteral("題の縦補正")},
        {TrackBar2, QStringLiteral("題の横補正")},
        {TrackBar3, QStringLiteral("名前1の縦補正")},
        {TrackBar4, QStringLiteral("名前1の横補正")},
        {TrackBar5, QStringLiteral("名前2の縦補正")},
        {TrackBar6, QStringLiteral("名前2の横補正")},
        {Label7, QStringLiteral("題の縦補正")},
        {Label8, QStringLiteral("題の横補正")},
        {Label9, QStringLiteral("名前1の縦補正")},
        {Label10, QStringLiteral("名前1の横補正")},
        {Label5, QStringLiteral("名前2の縦補正")},
        {Label6, QStringLiteral("名前2の横補正")},
        {Image1, QStringLiteral("プレビュー")},
    };
    for (const auto& [widget, name] : spoken) widget->setAccessibleName(name);
    // The face and size labels are heard with what they show.
    Label1->SetMeaning(QStringLiteral("題のフォント"));
    Label2->SetMeaning(QStringLiteral("題の文字サイズ"));
    Label3->SetMeaning(QStringLiteral("名前のフォント"));
    Label4->SetMeaning(QStringLiteral("名前の文字サイズ"));
    Image1->setAccessibleDescription(
        QStringLiteral("まだ何も表示されていません。プリンターと用紙の設定のあと、封筒の表がここに表示されます。"));
}

void TForm1::ConnectHandlers()
{
    connect(Button1, &QPushButton::clicked, this, Guarded(this, &TForm1::Button1Click));
    connect(Button2, &QPushButton::clicked, this, Guarded(this, &TForm1::Button2Click));
    connect(Button3, &QPushButton::clicked, this, Guarded(this, &TForm1::Button3Click));
    connect(Button4, &QPushButton::clicked, this, Guarded(this, &TForm1::Button4Click));
    connect(Button5, &QPushButton::clicked, this, Guarded(this, &TForm1::Button5Click));
    connect(Button6, &QPushButton::clicked, this, Guarded(this, &TForm1::Button6Click));
    connect(Button7, &QPushButton::clicked, this, Guarded(this, &TForm1::Button7Click));
    connect(CheckBox1, &QCheckBox::clicked, this, Guarded(this, &TForm1::CheckBox1Click));
    connect(Edit4, &TEdit::KeyUp, this, Guarded(this, &TForm1::Edit4KeyUp));
    connect(Edit5, &TEdit::KeyUp, this, Guarded(this, &TForm1::Edit5KeyUp));
    connect(Edit6, &TEdit::KeyUp, this, Guarded(this, &TForm1::Edit6KeyUp));
    connect(Edit7, &TEdit::KeyUp, this, Guarded(this, &TForm1::Edit7KeyUp));
    connect(Edit8, &TEdit::KeyUp, this, Guarded(this, &TForm1::Edit8KeyUp));
    connect(Edit9, &TEdit::KeyUp, this, Guarded(this, &TForm1::Edit9KeyUp));
    connect(TrackBar1, &TTrackBar::Change, this, Guarded(this, &TForm1::TrackBar1Change, TrackBar1));
    connect(TrackBar2, &TTrackBar::Change, this, Guarded(this, &TForm1::TrackBar2Change, TrackBar2));
    connect(TrackBar3, &TTrackBar::Change, this, Guarded(this, &TForm1::TrackBar3Change, TrackBar3));
    connect(TrackBar4, &TTrackBar::Change, this, Guarded(this, &TForm1::TrackBar4Change, TrackBar4));
    connect(TrackBar5, &TTrackBar::Change, this, Guarded(this, &TForm1::TrackBar5Change, TrackBar5));
    connect(TrackBar6, &TTrackBar::Change, this, Guarded(this, &TForm1::TrackBar6Change, TrackBar6));
}

void TForm1::FormCreate(QObject*)
{
    Label1->SetCaption(QStringLiteral("@メイリオ"));
    Label2->SetCaption(IntToStr(20));
    Label3->SetCaption(QStringLiteral("@メイリオ"));
    Label4->SetCaption(IntToStr(20));
}

// Font choosers. Cancel keeps both labels as they are: copying the unchanged
// dialog font would silently swap the user's vertical face for another.
// Each chooser opens on its own face and size, as its labels show them, so
// that OK without a change changes nothing; the dialog's other settings are
// kept from its last use.
void TForm1::FontButtonClick(TLabel* face, TLabel* size)
{
    TFont& font = FontDialog1->Font;
    font.Name = face->Caption();
    try {
        font.Height = -MulDiv(StrToInt(size->Caption()), font.PixelsPerInch, 72);
    } catch (const Exception&) {
        // A size that is not a number keeps the dialog's last one.
    }
    if (!FontDialog1->Execute(this)) return;
    face->SetCaption(FontDialog1->Font.Name);
    size->SetCaption(IntToStr(FontDialog1->Font.Size()));
    ComposePreview();
}

void TForm1::Button1Click(QObject*) { FontButtonClick(Label1, Label2); }
void TForm1::Button2Click(QObject*) { FontButtonClick(Label3, Label4); }

void TForm1::Button3Click(QObject*)
{
    ComposePreview();
}

void TForm1::Button4Click(QObject*)
{
    // A title or name typed since the last composition is what the user
    // means to print: compose it first, as PreView does, so that the page
    // says what the boxes say and the preview shows it.
    if (PreviewReady != 0 && (ToAnsi(Edit1->Text()) != TitleText || ToAnsi(Edit2->Text()) != Name1Text ||
                              ToAnsi(Edit3->Text()) != Name2Text))
        ComposePreview();
    // What is printed is the picture the preview shows, or nothing: a blank
    // page must not pass for a print.
    if (PreviewFailure) {
        throw Exception(PreviewFailure->isEmpty()
                            ? QStringLiteral("プレビューを作成できなかったため、印刷できません")
                            : QStringLiteral("プレビューを作成できなかったため、印刷できません: %1").arg(*PreviewFailure));
    }
    if (!PreviewMetafile) throw Exception(QStringLiteral("プレビューがまだないため、印刷できません"));
    TPrinter& printer = Printer();
    const int height = printer.PageHeight();
    const int width = printer.PageWidth();
    // A page that would not print as the preview shows it is printed only
    // when the user says so.
    if (!PrintAnyway(this, printer, *PreviewMetafile, QSize(width, height))) return;
    DrawRect = TRect{0, 0, width, height};
    PrintPage(printer, DrawRect, PreviewMetafile);
    // A damaged calibration file did not stop the print; it is told once.
    for (const QString& warning : printer.TakeWarnings()) ShowException(Exception(warning));
    // Where the last press went, without moving anything in the window: a
    // numbered name may have been taken for a PDF.
    if (printer.QueueName().isEmpty()) {
        Button4->setToolTip(QStringLiteral("保存しました: %1").arg(printer.LastOutputFile()));
        NotifySaved(printer.LastOutputFile());
    } else {
        // Followed from here on without holding up the window: the tooltip
        // says where the job is, and a problem is told in a box.
        FollowPrintJob(Button4, printer.QueueName(), printer.LastJobId());
    }
}

void TForm1::Button5Click(QObject*)
{
    Form1->close();
}

void TForm1::Button6Click(QObject*)
{
    PrinterSetupDialog1->Execute(this);
    TPrinter& printer = Printer();
    const int width = printer.PageWidth();
    const int height = printer.PageHeight();
    PaperWidth = width;
    PaperHeight = height;
    Form1->Image1->resize(Form1->Image1->width(), PaperHeight / kPreviewScale);
    Form1->Image1->resize(PaperWidth / kPreviewScale, Form1->Image1->height());
    Form1->SetOuterWidth(PaperWidth / kPreviewScale + kExtraWidth);
    Form1->SetOuterHeight(PaperHeight / kPreviewScale + kExtraHeight);
    if (PaperHeight / kPreviewScale + kMinimumHeightMargin < kMinimumHeight) Form1->SetOuterHeight(kMinimumHeight);
    Form1->FitToScreen();
    Form1->Button3->setEnabled(true);
    PreviewReady = 255;
    Form1->Button4->setEnabled(true);
    if (Form1->Button3->toolTip() == kSetupFirst) Form1->Button3->setToolTip(QString());
    if (Form1->Button4->toolTip() == kSetupFirst) Form1->Button4->setToolTip(QString());
    ComposePreview();
}

void TForm1::FitToScreen()
{
    const QSize extent(PaperWidth / kPreviewScale, PaperHeight / kPreviewScale);
    const QScreen* where = screen();
    if (!where || extent.isEmpty()) {
        Image1->ShowScaled(extent, 1);
        return;
    }
    const QSize room = where->availableGeometry().size();
    const QSize outer = frameGeometry().size();
    if (outer.width() <= room.width() && outer.height() <= room.height()) {
        Image1->ShowScaled(extent, 1);
        return;
    }
    // What the window holds besides the preview stays as it is.
    const QSize around(kExtraWidth, kExtraHeight);
    const double scale = std::min({1.0, double(room.width() - around.width()) / extent.width(),
                                   double(room.height() - around.height()) / extent.height()});
    Image1->ShowScaled(extent, std::max(scale, 0.05));
    SetOuterWidth(Image1->width() + kExtraWidth);
    SetOuterHeight(std::max(Image1->height() + kExtraHeight, std::min(kMinimumHeight, room.height())));
}

void TForm1::SetOuterWidth(int width)
{
    const int frame = frameGeometry().width() - geometry().width();
    resize(std::max(0, width - std::max(0, frame)), height());
}

void TForm1::SetOuterHeight(int height)
{
    const int frame = frameGeometry().height() - geometry().height();
    resize(width(), std::max(0, height - std::max(0, frame)));
}

// Position adjusters: the box holds the offset, the slider follows it within
// its range, and writing either from the program never runs the box's key
// handler.
void TForm1::AdjusterKeyUp(TEdit* box, TTrackBar* slider)
{
    int value = 0;
    try {
        value = StrToInt(box->Text());
    } catch (...) {
        box->SetText(IntToStr(0));
        slider->SetPosition(0);
        return;
    }
    std::exception_ptr failure;
    nestedFailure = &failure;
    slider->SetPosition(value);
    nestedFailure = nullptr;
    if (failure) std::rethrow_exception(failure);
    ComposePreview();
}

void TForm1::AdjusterChange(TEdit* box, TTrackBar* slider)
{
    box->SetText(IntToStr(slider->Position()));
    ComposePreview();
}

void TForm1::Edit4KeyUp(QObject*) { AdjusterKeyUp(Edit4, TrackBar1); }
void TForm1::Edit5KeyUp(QObject*) { AdjusterKeyUp(Edit5, TrackBar2); }
void TForm1::Edit6KeyUp(QObject*) { AdjusterKeyUp(Edit6, TrackBar3); }
void TForm1::Edit7KeyUp(QObject*) { AdjusterKeyUp(Edit7, TrackBar4); }
void TForm1::Edit8KeyUp(QObject*) { AdjusterKeyUp(Edit8, TrackBar5); }
void TForm1::Edit9KeyUp(QObject*) { AdjusterKeyUp(Edit9, TrackBar6); }
void TForm1::TrackBar1Change(QObject*) { AdjusterChange(Edit4, TrackBar1); }
void TForm1::TrackBar2Change(QObject*) { AdjusterChange(Edit5, TrackBar2); }
void TForm1::TrackBar3Change(QObject*) { AdjusterChange(Edit6, TrackBar3); }
void TForm1::TrackBar4Change(QObject*) { AdjusterChange(Edit7, TrackBar4); }
void TForm1::TrackBar5Change(QObject*) { AdjusterChange(Edit8, TrackBar5); }
void TForm1::TrackBar6Change(QObject*) { AdjusterChange(Edit9, TrackBar6); }

void TForm1::Button7Click(QObject*)
{
    BackgroundFileName.clear();
    ComposePreview();
}

void TForm1::CheckBox1Click(QObject*)
{
    if (PreviewReady != 0) ComposePreview();
}
