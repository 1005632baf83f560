#pragma once

#include <functional>

#include <QWidget>

#include "check/UpdateCheck.h"
#include "check/UpdateCheckPresenter.h"
#include "keyring/SessionPasswordStore.h"

class QLabel;
class PictureBox;
class PictureLabel;

// The program's only window: the installed version, the server's version and
// the two pictures that act as buttons.
class frmNuvex final : public QWidget, public UpdateCheckPresenter {
    Q_OBJECT

public:
    explicit frmNuvex(QWidget* parent = nullptr);
    ~frmNuvex() override;

    // UpdateCheckPresenter
    void showMessageBox(const MessageBoxContent& box) override;
    void showNewVersionCaption() override;
    void setNewVersionLabel(const VersionText& text) override;

protected:
    void paintEvent(QPaintEvent* event) override;
    Q_INVOKABLE void setProgramIcon(); // by name: the functor form trips the static analyzer
    void closeEvent(QCloseEvent* event) override;

private:
    void showCurrentVersion();
    void onCheckClicked();
    void whenClicked(PictureBox* picture, std::function<void()> action);

    // Asked for the password when the settings file holds none.
    SessionPasswordStore passwords_;
    // Holds strCurrentVersion, strNewestVersion and Inet1 for the window's life.
    UpdateCheck check_;
    bool checkRunning_ = false;
    bool iconAsked_ = false;

    PictureLabel* imgTitle;
    PictureLabel* imgVersion;
    QLabel* lblCurrentVersionText;
    QLabel* lblCurrentVersion;
    QLabel* lblNewVersionText;
    QLabel* lblNewVersion;
    PictureBox* imgCheck;
    PictureBox* imgExit;
};
