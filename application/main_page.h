#pragma once
// The one page of the window. For now it shows the title and that no document is open, and
// answers the host's question whether the window may close.

#include <QWidget>
#include <memory>

#include "host/messaging/method_channel.h"

class QLabel;

namespace chalkor {

class MainPage : public QWidget {
public:
    static constexpr const char* kCloseDialogText =
        "Please close all open documents before exiting Chalkor.";

    explicit MainPage(BinaryMessenger& messenger, QWidget* parent = nullptr);
    ~MainPage() override;

    bool hasOpenDocuments() const { return openDocumentsForTesting_; }
    // Until documents can be opened, tests pretend that some are.
    void setHasOpenDocumentsForTesting(bool open) { openDocumentsForTesting_ = open; }

private:
    void handleWindowClose(const MethodCall& call, std::unique_ptr<MethodResult> result);

    MethodChannel windowCloseChannel_;
    bool openDocumentsForTesting_ = false;
};

}  // namespace chalkor
