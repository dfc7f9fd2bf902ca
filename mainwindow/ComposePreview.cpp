// The window's side of a composition: read the controls in their order, ask
// for the background, and hand a plain description to the composition core.

#include "mainwindow/ComposePreview.h"

#include "mainwindow/CompositionState.h"
#include "mainwindow/Dialogs.h"
#include "mainwindow/ErrorBox.h"
#include "mainwindow/PrintGuard.h"
#include "compose/SysUtils.h"
#include "mainwindow/Unit1.h"
#include "print/PageSetup.h"
#include "print/Papers.h"
#include "print/Printer.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QtMath>

#include <utility>

namespace {

int compositions = 0;

// A guide whose photo shows no envelope outline is used as taken: said once
// for each picture and paper, after the composition.
QString guideNote;
std::pair<const BackgroundPicture*, QSize> guideTold;

// What the preview shows, as assistive technology tells it: the paper, the
// texts set on it and the picture under them.
QString PreviewDescription(const EnvelopeDescription& e)
{
    QStringList texts;
    if (!e.title.isEmpty()) texts << QStringLiteral("題「%1」").arg(e.title);
    if (!e.name1.isEmpty()) texts << QStringLiteral("名前1「%1」").arg(e.name1);
    if (!e.name2.isEmpty()) texts << QStringLiteral("名前2「%1」").arg(e.name2);
    QString description = texts.isEmpty() ? QStringLiteral("文字はありません") : texts.join(u'、');
    if (e.paperWidth > 0 && e.paperHeight > 0) {
        const QPageLayout layout = Printer().PageLayout();
        description = QStringLiteral("%1 %2の用紙に、%3")
                          .arg(PaperName(layout.pageSize()),
                               layout.orientation() == QPageLayout::Landscape ? QStringLiteral("横")
                                                                               : QStringLiteral("縦"),
                               description);
    }
    description += u'。';
    if (e.background) description += QStringLiteral("背景の画像: %1").arg(QFileInfo(e.background->FileName()).fileName());
    return description;
}

} // namespace

int LoadBackground(QSize device)
{
    BackgroundBitmap = std::make_unique<TBitmap>();
    if (BackgroundFileName != QString()) {
        BackgroundFileName = Form1->OpenDialog1->FileName;
    } else {
        if (!Form1->OpenDialog1->Execute(Form1)) {
            BackgroundBitmap.reset();
            return -1;
        }
        BackgroundFileName = Form1->OpenDialog1->FileName;
    }
    BackgroundExt = PictureExt(BackgroundFileName);
    try {
        if (auto format = PictureFormatFor(BackgroundExt)) {
            CompositionContext& context = PreviewContext();
            BackgroundBitmap->Picture = ReadPicture(BackgroundFileName, *format, device, context.LastBackground(),
                                                      ChangeCheck::Reported);
            context.SetLastBackground(BackgroundBitmap->Picture);
        }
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

namespace {

void Compose()
{
    TForm1& form = *Form1;
    EnvelopeDescription envelope;
    envelope.previewWidth = form.Image1->Width();
    envelope.previewHeight = form.Image1->Height();
    envelope.paperWidth = PaperWidth;
    envelope.paperHeight = PaperHeight;

    // Reading: nothing changes until every box has converted.
    envelope.titleOffset.dx = StrToInt(form.Edit5->Text());
    envelope.name1Offset.dx = StrToInt(form.Edit7->Text());
    envelope.name2Offset.dx = StrToInt(form.Edit9->Text());
    envelope.titleOffset.dy = StrToInt(form.Edit4->Text());
    envelope.name1Offset.dy = StrToInt(form.Edit6->Text());
    envelope.name2Offset.dy = StrToInt(form.Edit8->Text());

    TitleText = ToAnsi(form.Edit1->Text());
    Name1Text = ToAnsi(form.Edit2->Text());
    Name2Text = ToAnsi(form.Edit3->Text());
    envelope.title = FromAnsi(TitleText);
    envelope.name1 = FromAnsi(Name1Text);
    envelope.name2 = Name2Text != AnsiString() ? FromAnsi(Name2Text) : QString();

    // From here on a failure leaves an empty picture behind.
    PreviewMetafile = std::make_shared<TMetafile>(envelope.previewWidth, envelope.previewHeight);
    DrawRect = TRect{0, 0, envelope.previewWidth, envelope.previewHeight};

    CompositionContext& context = PreviewContext();
    if (form.CheckBox1->Checked()) {
        // The bitmap is released however this block ends.
        struct Release {
            ~Release() { BackgroundBitmap.reset(); }
        } release;
        const TPrinter& printer = Printer();
        const bool guide = printer.BackgroundAsGuide();
        // A guide covers the front's whole paper.
        const GuidePlace place = GuidePlaceFor(printer, envelope);
        const TRect target = guide ? place.rect : BackgroundTarget(envelope);
        const QSize paper = place.paper;
        // Read at the screen's own pixels, as the preview will draw it: on a
        // 2× screen a copy at the logical size would only be decoded again.
        const QSizeF device = QSizeF(RectSize(target)) * form.Image1->devicePixelRatioF();
        if (LoadBackground(QSize(qCeil(device.width()), qCeil(device.height()))) != -1) {
            if (!guide) {
                if (PortraitPage(envelope.paperWidth, envelope.paperHeight)) BackgroundRect = target;
                envelope.background = BackgroundBitmap->Picture;
            } else if (BackgroundBitmap->Picture) {
                // Straightened once for each picture and paper; a slider
                // step finds it kept.
                const GuideCache::Guide straight = context.Guides().For(BackgroundBitmap->Picture, QSizeF(paper));
                envelope.guide = straight.picture;
                envelope.guideRect = target;
                const std::pair<const BackgroundPicture*, QSize> key{BackgroundBitmap->Picture.get(), paper};
                if (straight.fit == GuideFit::AsTaken && key != guideTold) {
                    guideNote = QStringLiteral("封筒の輪郭が見つからないため、写真をそのまま使います");
                    guideTold = key;
                }
            }
        }
    } else {
        // Nothing of a picture no longer wanted stays in memory.
        context.SetLastBackground(nullptr);
    }

    // The title's face is matched before the names' size is read, so that
    // errors come in the order the envelope is drawn.
    envelope.titleFont.height = StrToInt(form.Label2->Caption());
    envelope.titleFont.face = form.Label1->Caption();
    context.Text().Fonts().Match(ParseFaceName(envelope.titleFont.face).family);
    envelope.namesFont.height = StrToInt(form.Label4->Caption());
    envelope.namesFont.face = form.Label3->Caption();

    ComposeEnvelope(envelope, context, *PreviewMetafile);
    form.Image1->SetPicture(PreviewMetafile);
    form.Image1->setAccessibleDescription(PreviewDescription(envelope));
}

} // namespace

void ComposePreview()
{
    ++compositions;
    const TMetafile* before = PreviewMetafile.get();
    try {
        Compose();
        PreviewFailure.reset();
        if (!guideNote.isEmpty()) {
            const QString note = std::exchange(guideNote, QString());
            Dialogs().WarningBox(Form1, ApplicationTitle(QCoreApplication::applicationFilePath()), note);
        }
        TellMissingCharacters(Form1, *PreviewMetafile);
    } catch (...) {
        // A picture left unfinished is not what the preview shows, and must
        // never be printed as if it were.
        if (!PreviewMetafile || PreviewMetafile.get() != before) PreviewFailure = CurrentExceptionMessage();
        throw;
    }
}
