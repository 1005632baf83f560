/*
 * Builds the fixed-size checker window and serves as presenter to the check it runs. A click on
 * imgCheck passes through whenClicked() and onCheckClicked() into check_, which is given this
 * window to report to. While a check waits, waitKeepingWindowsPainted() goes on handling events,
 * so the window's own code can run in the middle of one. checkRunning_ marks that time and bars a
 * second check, clicks pressed during it, and closing.
 */
#include "ui/frmNuvex.h"

#include <memory>
#include <utility>

#include <QCloseEvent>
#include <QIcon>
#include <QLabel>
#include <QMessageBox>

#include "check/WindowTexts.h"
#include "transfer/InetTransfer.h"
#include "ui/Artwork.h"
#include "ui/LabelStyle.h"
#include "ui/PictureBox.h"
#include "ui/PictureLabel.h"
#include "ui/TransferWait.h"
#include "version/Windows1252.h"

namespace {

// Version texts are raw Windows-1252 bytes and must come through here before a label shows them:
// byte 0x80 becomes the euro sign, where reading it directly as UTF-8 would give a replacement
// character.
QString decodedVersion(std::string_view bytes) {
    const std::string utf8 = windows1252ToUtf8(bytes);
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

const QColor black(0, 0, 0);
const QColor orange(255, 128, 0);
const QColor red(255, 0, 0);

// Layout in twips, as the window was designed; one pixel is 15 twips.
constexpr int twipsPerPixel = 15;
// Division drops any remainder, so measures should be multiples of 15; the window's 7800 by 3675
// twips give 520 by 245 pixels.
constexpr QRect fromTwips(int left, int top, int width, int height) {
    return QRect(left / twipsPerPixel, top / twipsPerPixel, width / twipsPerPixel,
                 height / twipsPerPixel);
}

QLabel* makeLabel(QWidget* parent, const char* name, const QString& caption, const QColor& colour,
                  const QRect& geometry) {
    auto* label = new QLabel(caption, parent);
    label->setObjectName(QLatin1String(name));
    styleLabel(label, colour);
    label->setFocusPolicy(Qt::NoFocus);
    label->setGeometry(geometry);
    return label;
}

// The border pack picks the constructor: empty for PictureLabel, which takes no border argument,
// and one bool for PictureBox. The parent owns the picture returned.
template <typename Picture, typename... Border>
Picture* makePicture(QWidget* parent, const char* name, const char* resource,
                     const QString& accessibleName, const QRect& geometry, Border... border) {
    const QString bitmap = QLatin1String(resource);
    auto* picture =
        new Picture(artworkPixmap(bitmap), doubledArtworkName(bitmap), border..., parent);
    picture->setObjectName(QLatin1String(name));
    // What the picture reads, for assistive technology.
    picture->setAccessibleName(accessibleName);
    // Only the position is taken from the geometry; the picture has already fixed its own size
    // from its bitmap.
    picture->move(geometry.topLeft());
    return picture;
}

} // namespace

// check_ receives this window before the label pointers are set, so no presenter method may be
// called until the labels below exist.
frmNuvex::frmNuvex(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                          Qt::MSWindowsFixedSizeDialogHint)
    , passwords_(waitKeepingWindowsPainted)
    , check_(*this, [] {
        auto Inet1 = std::make_unique<InetTransfer>();
        // The transfer gets the same wait hook as check_ and passwords_, so its waits keep the
        // window painted too.
        Inet1->setWaitHook(waitKeepingWindowsPainted);
        return Inet1;
    }()) {
    setObjectName(QStringLiteral("frmNuvex"));
    setWindowTitle(QStringLiteral("Nuvex Battle Bot Update Checker"));
    // This bars focus by Tab or click only; the explicit setFocus() below still works.
    setFocusPolicy(Qt::NoFocus);
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, black);
    setPalette(palette);
    setGeometry(fromTwips(3390, 3495, 7800, 3675));
    setFixedSize(size());

    imgTitle = makePicture<PictureLabel>(this, "imgTitle", ":/imgTitle.bmp",
                                         QStringLiteral("Nuvex IRC Battle Bot"),
                                         fromTwips(240, 120, 7260, 750));
    imgVersion = makePicture<PictureLabel>(this, "imgVersion", ":/imgVersion.bmp",
                                           QStringLiteral("Update Checker - Version 1.00"),
                                           fromTwips(960, 840, 5265, 585));
    lblCurrentVersionText =
        makeLabel(this, "lblCurrentVersionText", QString::fromUtf8(currentVersionCaption), orange,
                  fromTwips(1680, 1680, 2895, 255));
    lblCurrentVersion =
        makeLabel(this, "lblCurrentVersion", QString(), red, fromTwips(4920, 1680, 1095, 255));
    lblNewVersionText = makeLabel(this, "lblNewVersionText", QString::fromUtf8(newVersionCaption),
                                  orange, fromTwips(1680, 2040, 2895, 255));
    lblNewVersion =
        makeLabel(this, "lblNewVersion", QString(), red, fromTwips(4920, 2040, 2055, 255));
    // Hidden until showNewVersionCaption() is called, while lblNewVersion needs no hiding because
    // it starts out empty.
    lblNewVersionText->hide();
    imgCheck = makePicture<PictureBox>(this, "imgCheck", ":/imgCheck.bmp",
                                       QStringLiteral("Check for Updates"),
                                       fromTwips(360, 2640, 3375, 705), true);
    imgExit =
        makePicture<PictureBox>(this, "imgExit", ":/imgExit.bmp", QStringLiteral("Exit Program"),
                                fromTwips(4080, 2640, 3375, 705), true);
    setTabOrder(imgCheck, imgExit);
    // The window itself holds the focus at first, so that it opens with no
    // focus ring and the first Tab lands on Check.
    setFocus();

    check_.setWaitHook(waitKeepingWindowsPainted);
    // passwords_ is declared before check_ and so destroyed after it, which keeps this address
    // valid for as long as check_ exists. Keep the members in that order.
    check_.setPasswordStore(&passwords_);
    whenClicked(imgCheck, [this] { onCheckClicked(); });
    whenClicked(imgExit, [this] { close(); });

    // Has to follow the creation of lblCurrentVersion, which it fills.
    showCurrentVersion();
}

frmNuvex::~frmNuvex() = default;

// A screen reader's Press is a press now and the click a moment later: one
// pressed while a check runs must not act once the check is over, as no
// mouse click made then does.
void frmNuvex::whenClicked(PictureBox* picture, std::function<void()> action) {
    // Each picture has its own flag, shared by its two handlers and freed with them. A press
    // during a check sets it to true; the click that follows skips the action and resets it, so
    // the next press starts afresh.
    auto pressedDuringCheck = std::make_shared<bool>(false);
    connect(picture, &QAbstractButton::pressed, this,
            [this, pressedDuringCheck] { *pressedDuringCheck = checkRunning_; });
    connect(picture, &QAbstractButton::clicked, this,
            [pressedDuringCheck, action = std::move(action)] {
                if (!std::exchange(*pressedDuringCheck, false))
                    action();
            });
}

void frmNuvex::showCurrentVersion() {
    check_.readCurrentVersion();
    lblCurrentVersion->setText(decodedVersion(check_.currentVersionDisplay()));
}

void frmNuvex::onCheckClicked() {
    // Events handled during a wait can lead back here while the first call is still inside
    // runUpdateCheck().
    if (checkRunning_)
        return;
    checkRunning_ = true;
    check_.runUpdateCheck();
    checkRunning_ = false;
}

// The icon's eight sizes are decoded once the window is on the screen: the
// task bar gets it a moment later, and the first paint waits for none of it.
void frmNuvex::paintEvent(QPaintEvent* event) {
    QWidget::paintEvent(event);
    if (iconAsked_)
        return;
    // Set before queuing, so later paints ask for no second icon. The queued call runs from the
    // event loop, after this paint has returned.
    iconAsked_ = true;
    QMetaObject::invokeMethod(this, "setProgramIcon", Qt::QueuedConnection);
}

void frmNuvex::setProgramIcon() {
    setWindowIcon(programIcon());
}

// The close box and imgExit's close() both end up here. A close refused during a check is not
// remembered: the user has to ask again afterwards.
void frmNuvex::closeEvent(QCloseEvent* event) {
    // Neither the close box nor Exit may cut a check short.
    if (checkRunning_)
        event->ignore();
    else
        event->accept();
}

// Blocks until the user dismisses the box, while exec() runs its own event loop. If this happens
// within a check, checkRunning_ stays true throughout, so the window still refuses to close.
void frmNuvex::showMessageBox(const MessageBoxContent& box) {
    const QString title = QString::fromUtf8(displayedTitle(box));
    const QString text = QString::fromStdString(promptText(box));
    QMessageBox message(box.icon == MessageBoxIcon::critical ? QMessageBox::Critical
                                                             : QMessageBox::NoIcon,
                        title, text, QMessageBox::Ok, this);
    message.setObjectName(QString::fromUtf8(nameOf(box.name)));
    // Without this, Qt would guess the format and could render text that looks like markup instead
    // of showing it as written.
    message.setTextFormat(Qt::PlainText);
    message.exec();
}

// Nothing hides the caption again, so it stays through later checks.
void frmNuvex::showNewVersionCaption() {
    lblNewVersionText->show();
}

void frmNuvex::setNewVersionLabel(const VersionText& text) {
    lblNewVersion->setText(decodedVersion(text));
}
