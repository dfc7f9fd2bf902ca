/*
 * Rebuilds the envelope picture from the main form's controls and leaves the result in globals.
 * ComposePreview converts the position boxes first, stores the texts, then records a white page,
 * an optional background, the title and one or two names into a new metafile, which Image1
 * receives at the end. LoadBackground fills BackgroundBitmap for that one drawing step, and
 * PortraitBackgroundRect places it on an upright page. Form1 must exist before a composition
 * starts.
 */
#include "compose/ComposePreview.h"

#include "compose/CompositionState.h"
#include "compose/FileExt.h"
#include "compose/PictureFile.h"
#include "compose/SysUtils.h"
#include "compose/VerticalText.h"
#include "mainwindow/Unit1.h"

namespace {

constexpr int kTitleTop = 50;
constexpr int kNamesBelowCentre = 100;
constexpr int kTextOrientation = 2700;
const QColor kWhite(255, 255, 255);
int compositions = 0;

} // namespace

TRect PortraitBackgroundRect(int paperWidth, int paperHeight)
{
    const float ratio = static_cast<float>(paperWidth) / static_cast<float>(paperHeight);
    // The height is cut to whole preview pixels before the ratio applies. A page of 1000 × 2000
    // has the ratio 0.5, so s is 200 × 0.5 = 100 and t is (200 - 100) / 2 = 50, giving {0, 50,
    // 100, 150}, a block centred on the height.
    const float product = static_cast<float>(paperHeight / PreviewScale) * ratio;
    const int s = static_cast<int>(product);
    const int t = (paperHeight / PreviewScale - paperWidth / PreviewScale) / 2;
    return TRect{0, t, paperWidth / PreviewScale, t + s};
}

int LoadBackground()
{
    BackgroundBitmap = std::make_unique<TBitmap>();
    // Once a name is known, the dialog stays closed and its current FileName is taken. Cancelling
    // leaves the name empty, so the next composition asks again.
    if (BackgroundFileName != QString()) {
        BackgroundFileName = Form1->OpenDialog1->FileName;
    } else {
        if (!Form1->OpenDialog1->Execute(Form1)) {
            BackgroundBitmap.reset();
            return -1;
        }
        BackgroundFileName = Form1->OpenDialog1->FileName;
    }
    BackgroundExt = UpperCase(ExtractFileExt(BackgroundFileName));
    try {
        if (auto format = PictureFormatFor(BackgroundExt)) *BackgroundBitmap = ReadPicture(BackgroundFileName, *format);
    } catch (...) {
        BackgroundBitmap.reset();
        throw;
    }
    return 1;
}

int CompositionCount()
{
    return compositions;
}

void ComposePreview()
{
    // Counted before the boxes are read, so a composition that stops on a failed conversion counts
    // too.
    ++compositions;
    TForm1& form = *Form1;
    const int w = form.Image1->width();
    const int h = form.Image1->height();

    // Reading: nothing changes until every box has converted.
    const int titleX = WrapAdd(StrToInt(form.Edit5->Text()), w / 2);
    const int name1X = WrapAdd(StrToInt(form.Edit7->Text()), w / 2);
    const int name2X = WrapAdd(StrToInt(form.Edit9->Text()), w / 2);
    const int titleY = WrapAdd(StrToInt(form.Edit4->Text()), kTitleTop);
    const int name1Y = WrapAdd(WrapAdd(StrToInt(form.Edit6->Text()), h / 2), kNamesBelowCentre);
    const int name2Y = WrapAdd(WrapAdd(StrToInt(form.Edit8->Text()), h / 2), kNamesBelowCentre);

    TitleText = ToAnsi(form.Edit1->Text());
    Name1Text = ToAnsi(form.Edit2->Text());
    Name2Text = ToAnsi(form.Edit3->Text());

    PreviewMetafile = std::make_shared<TMetafile>(w, h);
    TMetafileCanvas canvas(PreviewMetafile, DefaultTextEngine());
    DrawRect = TRect{0, 0, w, h};

    canvas.Brush.Color = kWhite;
    canvas.Pen.Color = kWhite;
    canvas.Pen.Width = 1;
    canvas.Rectangle(0, 0, w, h);

    if (form.CheckBox1->Checked()) {
        // The bitmap is released however this block ends.
        struct Release {
            ~Release() { BackgroundBitmap.reset(); }
        } release;
        if (LoadBackground() != -1) {
            if (PaperWidth > PaperHeight || PaperHeight == 0) {
                // Before any printer setup the page is unknown: the picture
                // covers the preview, as on a landscape page, rather than
                // failing on 0 ÷ 0 at every composition.
                canvas.StretchDraw(DrawRect, *BackgroundBitmap);
            } else {
                BackgroundRect = PortraitBackgroundRect(PaperWidth, PaperHeight);
                canvas.StretchDraw(BackgroundRect, *BackgroundBitmap);
            }
        }
    }

    canvas.Font.Height = StrToInt(form.Label2->Caption());
    canvas.Font.Name = form.Label1->Caption();
    canvas.Font.Orientation = kTextOrientation;
    canvas.TextOut(titleX, titleY, FromAnsi(TitleText));

    canvas.Font.Height = StrToInt(form.Label4->Caption());
    canvas.Font.Name = form.Label3->Caption();
    // Measured after the names' font is set, as the shift is one character of that font. With w =
    // 100, zero offsets and a shift of 20, the first name goes to x = 70 and the second to x = 30.
    const int nameShift = canvas.TextWidth(QStringLiteral("あ"));

    if (Name2Text != AnsiString()) {
        canvas.TextOut(WrapAdd(name1X, nameShift), name1Y, FromAnsi(Name1Text));
        canvas.TextOut(WrapAdd(name2X, -nameShift), name2Y, FromAnsi(Name2Text));
    } else {
        canvas.TextOut(name1X, name1Y, FromAnsi(Name1Text));
    }

    canvas.Finish();
    form.Image1->SetPicture(PreviewMetafile);
}
