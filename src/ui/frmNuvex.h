#pragma once

#include <QWidget>

#include "check/UpdateCheck.h"
#include "transfer/InetTransfer.h"
#include "version/VersionText.h"

class QLabel;
class PictureBox;

// The program's only window: the installed version, the server's version and
// the two pictures that act as buttons.
class frmNuvex final : public QWidget, public UpdateCheckWindow {
    Q_OBJECT

public:
    explicit frmNuvex(QWidget* parent = nullptr);
    ~frmNuvex() override;

    // UpdateCheckWindow
    void showMessageBox(const MessageBoxSpec& box) override;
    void showNewVersionCaption() override;
    void setNewVersionLabel(const VersionText& text) override;
    const VersionText& currentVersion() const override { return strCurrentVersion; }
    VersionText& newestVersion() override { return strNewestVersion; }
    TransferComponent& transfer() override { return Inet1; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void showCurrentVersion();
    void onCheckClicked();

    VersionText strCurrentVersion;
    VersionText strNewestVersion;
    InetTransfer Inet1;
    bool checkRunning_ = false;

    PictureBox* imgTitle;
    PictureBox* imgVersion;
    QLabel* lblCurrentVersionText;
    QLabel* lblCurrentVersion;
    QLabel* lblNewVersionText;
    QLabel* lblNewVersion;
    PictureBox* imgCheck;
    PictureBox* imgExit;
};
