#include "mainwindow/PrinterSetup.h"

#include "mainwindow/ErrorBox.h"
#include "print/Calibration.h"
#include "print/CalibrationSheet.h"
#include "print/PageSetup.h"
#include "print/Papers.h"
#include "print/Printer.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPrinterInfo>
#include <QPushButton>
#include <QRadioButton>

#include <algorithm>

namespace {

// Papers a PDF file can take besides the common ones.
const QPageSize::PageSizeId kMorePdfPapers[] = {QPageSize::A3, QPageSize::B5, QPageSize::Letter, QPageSize::Envelope10};

// The size of one's own last chosen in this run, offered again.
QSizeF lastCustomSize(95, 165);

class SetupDialog : public QDialog {
public:
    SetupDialog(QWidget* parent, const TPrinter& printer) : QDialog(parent)
    {
        setWindowTitle(QStringLiteral("プリンターの設定"));
        auto* form = new QFormLayout(this);

        printers_ = new QComboBox(this);
        for (const QString& queue : PrinterQueues()) printers_->addItem(queue, queue);
        printers_->addItem(QStringLiteral("PDF ファイルに保存"), QString());
        form->addRow(QStringLiteral("プリンター:"), printers_);

        auto* fileRow = new QHBoxLayout;
        pdfFile_ = new QLineEdit(printer.PdfFileName().isEmpty() ? DefaultPdfFile() : printer.PdfFileName(), this);
        browse_ = new QPushButton(QStringLiteral("参照..."), this);
        auto* browse = browse_;
        fileRow->addWidget(pdfFile_);
        fileRow->addWidget(browse);
        form->addRow(QStringLiteral("保存先:"), fileRow);
        // Why OK is greyed while the file cannot be written.
        pdfProblem_ = new QLabel(this);
        pdfProblem_->setStyleSheet(QStringLiteral("color: #b00020"));
        pdfProblem_->setWordWrap(true);
        form->addRow(QString(), pdfProblem_);

        papers_ = new QComboBox(this);
        form->addRow(QStringLiteral("用紙:"), papers_);
        auto* sizeRow = new QHBoxLayout;
        width_ = new QDoubleSpinBox(this);
        height_ = new QDoubleSpinBox(this);
        for (QDoubleSpinBox* box : {width_, height_}) {
            box->setRange(10, 2000);
            box->setDecimals(1);
            box->setSuffix(QStringLiteral(" mm"));
            // Typable only once one's own size is chosen (UpdateCustom).
            box->setEnabled(false);
            sizeRow->addWidget(box);
        }
        form->addRow(QStringLiteral("幅と高さ:"), sizeRow);

        auto* orientationRow = new QHBoxLayout;
        portrait_ = new QRadioButton(QStringLiteral("縦"), this);
        landscape_ = new QRadioButton(QStringLiteral("横"), this);
        orientationRow->addWidget(portrait_);
        orientationRow->addWidget(landscape_);
        form->addRow(QStringLiteral("向き:"), orientationRow);

        // An envelope or ポチ袋 printed as a net on a sheet, to cut out and
        // fold; the preview stays the front.
        net_ = new QCheckBox(this);
        foldTicks_ = new QCheckBox(QStringLiteral("折り線は切り取り線の外の目印だけにする"), this);
        netProblem_ = new QLabel(this);
        netProblem_->setStyleSheet(QStringLiteral("color: #b00020"));
        netProblem_->setWordWrap(true);
        form->addRow(QString(), net_);
        form->addRow(QString(), foldTicks_);
        form->addRow(QString(), netProblem_);
        // The printer's own error, corrected for each paper and orientation.
        auto* shiftRow = new QHBoxLayout;
        right_ = new QDoubleSpinBox(this);
        down_ = new QDoubleSpinBox(this);
        for (auto [box, caption] : {std::pair{right_, "右へ"}, std::pair{down_, "下へ"}}) {
            box->setRange(-kMaxShift, kMaxShift);
            box->setDecimals(1);
            box->setSingleStep(0.1);
            box->setSuffix(QStringLiteral(" mm"));
            auto* label = new QLabel(QString::fromUtf8(caption), this);
            label->setBuddy(box);
            shiftRow->addWidget(label);
            shiftRow->addWidget(box);
        }
        form->addRow(QStringLiteral("位置の補正:"), shiftRow);
        sheet_ = new QPushButton(QStringLiteral("位置合わせシートを印刷"), this);
        sheet_->setAutoDefault(false); // Return in a box is OK, not a print
        sheetSent_ = new QLabel(this);
        auto* sheetRow = new QHBoxLayout;
        sheetRow->addWidget(sheet_);
        sheetRow->addWidget(sheetSent_, 1);
        form->addRow(QString(), sheetRow);

        auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
        ok_ = buttons->button(QDialogButtonBox::Ok);
        form->addRow(buttons);
        printers_->setObjectName(QStringLiteral("printers"));
        pdfFile_->setObjectName(QStringLiteral("pdfFile"));
        pdfProblem_->setObjectName(QStringLiteral("pdfProblem"));
        browse_->setObjectName(QStringLiteral("browse"));
        papers_->setObjectName(QStringLiteral("papers"));
        width_->setObjectName(QStringLiteral("paperWidth"));
        height_->setObjectName(QStringLiteral("paperHeight"));
        landscape_->setObjectName(QStringLiteral("landscape"));
        net_->setObjectName(QStringLiteral("net"));
        foldTicks_->setObjectName(QStringLiteral("netFoldTicks"));
        netProblem_->setObjectName(QStringLiteral("netProblem"));
        right_->setObjectName(QStringLiteral("shiftRight"));
        down_->setObjectName(QStringLiteral("shiftDown"));
        sheet_->setObjectName(QStringLiteral("calibrationSheet"));
        sheetSent_->setObjectName(QStringLiteral("calibrationSheetSent"));

        connect(buttons, &QDialogButtonBox::accepted, this, [this] {
            if (SaveShift()) accept();
        });
        connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
        connect(browse, &QPushButton::clicked, this, [this] {
            const QString file = QFileDialog::getSaveFileName(this, QString(), pdfFile_->text(),
                                                              QStringLiteral("PDF (*.pdf)"));
            if (!file.isEmpty()) pdfFile_->setText(file);
        });
        connect(printers_, &QComboBox::currentIndexChanged, this, [this] { FillPapers(QPageSize()); });
        connect(pdfFile_, &QLineEdit::textChanged, this, [this] { CheckTarget(); });
        connect(papers_, &QComboBox::currentIndexChanged, this, [this] { UpdateCustom(); });
        connect(net_, &QCheckBox::toggled, this, [this] { CheckTarget(); });
        connect(landscape_, &QRadioButton::toggled, this, [this] {
            CheckTarget();
            ShowShift();
        });
        for (QDoubleSpinBox* box : {width_, height_})
            connect(box, &QDoubleSpinBox::valueChanged, this, [this] {
                CheckTarget();
                ShowShift();
            });
        connect(sheet_, &QPushButton::clicked, this, [this] { PrintSheet(); });

        const QPageLayout layout = printer.PageLayout();
        if (layout.pageSize().id() == QPageSize::Custom) typed_ = layout.pageSize().size(QPageSize::Millimeter);
        printers_->setCurrentIndex(printers_->findData(printer.QueueName()));
        FillPapers(layout.pageSize());
        if (const std::optional<NetSheet> sheet = printer.Net()) {
            foldTicks_->setChecked(sheet->folds == FoldMarks::Ticks);
            net_->setChecked(true);
        }
        (layout.orientation() == QPageLayout::Landscape ? landscape_ : portrait_)->setChecked(true);
        ShowShift();
    }

    void Apply(TPrinter& printer) const
    {
        const bool custom = !papers_->currentData().value<QPageSize>().isValid();
        lastCustomSize = custom ? QSizeF(width_->value(), height_->value()) : typed_;
        std::optional<NetChoice> net;
        if (net_->isChecked())
            net = NetChoice{netSheet_.pageSize(), foldTicks_->isChecked() ? FoldMarks::Ticks : FoldMarks::Dashes};
        SetUpPrinter(printer, PrintTarget{Queue(), pdfFile_->text()}, ChosenPaper(), ChosenOrientation(), net);
    }

private:
    QString Queue() const { return printers_->currentData().toString(); }

    QPageSize ChosenPaper() const
    {
        const QPageSize size = papers_->currentData().value<QPageSize>();
        return size.isValid() ? size : QPageSize(QSizeF(width_->value(), height_->value()), QPageSize::Millimeter);
    }

    QPageLayout::Orientation ChosenOrientation() const
    {
        return landscape_->isChecked() ? QPageLayout::Landscape : QPageLayout::Portrait;
    }

    PageShift TypedShift() const { return ValidShift(right_->value(), down_->value()).value_or(PageShift{}); }

    // The shift stored for the printer, paper and orientation now chosen;
    // a PDF file has none.
    void ShowShift()
    {
        const bool queue = !Queue().isEmpty();
        const PageShift shift =
            queue ? Calibration::Read().ShiftFor(KeyFor(Queue(), ChosenPaper(), ChosenOrientation())) : PageShift{};
        right_->setValue(shift.right);
        down_->setValue(shift.down);
        for (QWidget* w : std::initializer_list<QWidget*>{right_, down_, sheet_}) w->setEnabled(queue);
        sheetSent_->clear();
    }

    // The file is written only when the shift changed. A failure keeps the
    // dialog open with the reason.
    bool SaveShift()
    {
        if (Queue().isEmpty()) return true;
        const CalibrationKey key = KeyFor(Queue(), ChosenPaper(), ChosenOrientation());
        Calibration calibration = Calibration::Read();
        if (calibration.ShiftFor(key) == TypedShift()) return true;
        try {
            calibration.Set(key, TypedShift());
            calibration.Write();
        } catch (const Exception& e) {
            ShowException(e);
            return false;
        }
        return true;
    }

    // At once, on what is chosen now, with the shift in the boxes: what the
    // sheet says to type can be tried before it is kept with OK.
    void PrintSheet()
    {
        sheetSent_->clear();
        TPrinter printer;
        SetUpPrinter(printer, PrintTarget{Queue(), QString()}, ChosenPaper(), ChosenOrientation());
        printer.SetShift(TypedShift());
        try {
            PrintCalibrationSheet(printer);
        } catch (const Exception& e) {
            ShowException(e);
            return;
        }
        sheetSent_->setText(QStringLiteral("送りました (ジョブ %1)").arg(printer.LastJobId()));
    }

    void FillPapers(const QPageSize& wanted)
    {
        const QString queue = printers_->currentData().toString();
        const QPageSize keep = wanted.isValid() ? wanted : papers_->currentData().value<QPageSize>();
        // The Japanese envelopes and ポチ袋 first, for every printer: a size
        // the queue does not list goes to it as a custom size. Then the rest
        // of what the printer offers.
        QList<Paper> papers(CommonPapers().begin(), CommonPapers().end());
        auto known = [&papers](const QPageSize& size) {
            return std::any_of(papers.begin(), papers.end(), [&](const Paper& p) { return p.size.isEquivalentTo(size); });
        };
        QList<QPageSize> more;
        if (queue.isEmpty()) {
            for (QPageSize::PageSizeId id : kMorePdfPapers) more.append(QPageSize(id));
        } else {
            more = QPrinterInfo::printerInfo(queue).supportedPageSizes();
        }
        for (const QPageSize& size : more)
            if (size.isValid() && !known(size)) papers.append(Paper{PaperName(size), size});
        papers_->blockSignals(true);
        papers_->clear();
        for (const Paper& paper : papers) papers_->addItem(paper.name, QVariant::fromValue(paper.size));
        papers_->addItem(QStringLiteral("ユーザー定義サイズ"), QVariant::fromValue(QPageSize()));
        int index = papers_->count() - 1;
        for (int i = 0; i < papers_->count() - 1; ++i)
            if (keep.isValid() && papers_->itemData(i).value<QPageSize>().isEquivalentTo(keep)) index = i;
        papers_->setCurrentIndex(index);
        papers_->blockSignals(false);
        pdfFile_->setEnabled(queue.isEmpty());
        browse_->setEnabled(queue.isEmpty());
        netSheet_ = TargetLayout(queue, NetSheetFor(queue), QPageLayout::Portrait);
        net_->setText(QStringLiteral("%1 に展開図で印刷").arg(NetSheetName(netSheet_.pageSize())));
        UpdateCustom();
    }

    // The front as chosen now, whole.
    QPageLayout Front() const
    {
        QPageSize size = papers_->currentData().value<QPageSize>();
        if (!size.isValid()) size = QPageSize(QSizeF(width_->value(), height_->value()), QPageSize::Millimeter);
        return QPageLayout(size, landscape_->isChecked() ? QPageLayout::Landscape : QPageLayout::Portrait,
                           QMarginsF());
    }

    // A PDF target that cannot be written, or a front whose net does not
    // fit the sheet, is refused here, with the reason, rather than at the
    // press of 印刷.
    void CheckTarget()
    {
        const bool pdf = printers_->currentData().toString().isEmpty();
        const QString problem = pdf ? PdfTargetProblem(pdfFile_->text()) : QString();
        pdfProblem_->setText(problem);
        pdfProblem_->setVisible(!problem.isEmpty());
        // Nets for the envelopes and ポチ袋, and for one's own size.
        const QPageSize size = papers_->currentData().value<QPageSize>();
        const bool envelope = !size.isValid() || IsEnvelope(size);
        if (!envelope) net_->setChecked(false);
        net_->setEnabled(envelope);
        foldTicks_->setEnabled(net_->isChecked());
        const QString netProblem = net_->isChecked() ? NetProblem(Front(), netSheet_) : QString();
        netProblem_->setText(netProblem);
        netProblem_->setVisible(!netProblem.isEmpty());
        if (ok_) ok_->setEnabled(problem.isEmpty() && netProblem.isEmpty());
    }

    // A named paper shows its own size, greyed; one's own size is typed.
    void UpdateCustom()
    {
        const QPageSize size = papers_->currentData().value<QPageSize>();
        const bool custom = !size.isValid();
        // Leaving one's own size for a named paper keeps what was typed.
        if (width_->isEnabled() && !custom) typed_ = QSizeF(width_->value(), height_->value());
        width_->setEnabled(custom);
        height_->setEnabled(custom);
        const QSizeF mm = custom ? typed_ : size.size(QPageSize::Millimeter);
        width_->setValue(mm.width());
        height_->setValue(mm.height());
        CheckTarget();
        ShowShift();
    }

    QComboBox* printers_;
    QLineEdit* pdfFile_;
    QPushButton* browse_;
    QLabel* pdfProblem_;
    QPushButton* ok_ = nullptr;
    QComboBox* papers_;
    QDoubleSpinBox* width_;
    QDoubleSpinBox* height_;
    QRadioButton* portrait_;
    QRadioButton* landscape_;
    QCheckBox* net_;
    QCheckBox* foldTicks_;
    QLabel* netProblem_;
    QPageLayout netSheet_; // the sheet nets go on, with the printer's margins
    QDoubleSpinBox* right_;
    QDoubleSpinBox* down_;
    QPushButton* sheet_;
    QLabel* sheetSent_;
    QSizeF typed_ = lastCustomSize;
};

} // namespace

bool RunPrinterSetupDialog(QWidget* parent, TPrinter& printer)
{
    SetupDialog dialog(parent, printer);
    if (dialog.exec() != QDialog::Accepted) return false;
    dialog.Apply(printer);
    return true;
}
