/*
 * Decides how the pointer is moved. It reads QUORVANE_POINTER, drops any value other than uinput
 * or cursor with a warning, and decides from the choice and the session whether to try a uinput
 * virtual pointer. A virtual pointer that can be made is returned at once. Otherwise the error and
 * the user advice are recorded and the cursor warp is returned, marked stuck in a Wayland session.
 */
#include "pointer_backend.h"

#include <QCursor>
#include <QtGlobal>

#ifdef __linux__
#include "uinput_access.h"
#include "uinput_pointer.h"
#endif

namespace MouseEmulator {

namespace {

constexpr const char* kChoiceVariable = "QUORVANE_POINTER";

class CursorWarp : public PointerBackend {
  public:
    void move(PointerPosition p) override { QCursor::setPos(p.x, p.y); }
};

#ifdef __linux__
class VirtualPointer : public PointerBackend {
  public:
    explicit VirtualPointer(std::unique_ptr<UinputPointer> device) : device_(std::move(device)) {}
    void move(PointerPosition p) override { device_->move(p); }

  private:
    std::unique_ptr<UinputPointer> device_;
};
#endif

// A Wayland platform name or a set WAYLAND_DISPLAY both count, so a program running through
// XWayland on the xcb platform is also treated as Wayland.
bool waylandSession(const QString& platformName) {
    return platformName.startsWith(QLatin1String("wayland")) ||
           !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

}  // namespace

PointerSetup setUpPointer(const QString& platformName, const ScreenArea& desktop) {
    QString choice = qEnvironmentVariable(kChoiceVariable);
    if (!choice.isEmpty() && choice != QLatin1String("uinput") &&
        choice != QLatin1String("cursor")) {
        qWarning("%s=%s: expected uinput or cursor; choosing by the session", kChoiceVariable,
                 qPrintable(choice));
        choice.clear();
    }
    const bool wayland = waylandSession(platformName);
    const bool tryVirtual =
        choice == QLatin1String("uinput") || (wayland && choice != QLatin1String("cursor"));
    PointerSetup setup;
    if (tryVirtual) {
#ifdef __linux__
        std::string error;
        if (auto device = UinputPointer::create(desktop, &error)) {
            setup.backend = std::make_unique<VirtualPointer>(std::move(device));
            setup.label = QStringLiteral("Pointer: uinput");
            return setup;
        }
        setup.virtualPointerProblem = QString::fromStdString(error);
        // The observed facts explain the failure. When they show no access problem, the advice is
        // empty and the system's error is quoted instead.
        std::string advice = uinputAdvice(uinputProblem(observeUinput()));
        if (advice.empty()) advice = "The virtual pointer could not be made: " + error + ".";
        setup.virtualPointerAdvice = QString::fromStdString(advice);
#else
        setup.virtualPointerProblem = QStringLiteral("a virtual pointer needs Linux");
        setup.virtualPointerAdvice = QStringLiteral("A virtual pointer needs Linux.");
#endif
        // Only an explicit request is flagged as missing; a failed default attempt under Wayland
        // is reported through pointerStuck instead.
        if (choice == QLatin1String("uinput")) {
            setup.requestedPointerMissing = true;
            qWarning("%s=uinput: no virtual pointer (%s). %s", kChoiceVariable,
                     qPrintable(setup.virtualPointerProblem),
                     qPrintable(setup.virtualPointerAdvice));
        }
    }
    setup.backend = std::make_unique<CursorWarp>();
    setup.pointerStuck = wayland;
    setup.label = wayland ? QStringLiteral("Pointer: none (Wayland)")
                          : QStringLiteral("Pointer: ") + platformName;
    return setup;
}

}  // namespace MouseEmulator
