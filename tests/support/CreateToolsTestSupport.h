#pragma once

// Helpers of the Create, Extrude, Brush and Mask tool tests on top of the
// tool rig: pointer input that carries modifier keys the way the hub reads
// them (the application's keyboard state follows spontaneous input events
// only), an empty work mesh made with the "createMesh" command, and a
// synthetic tablet pressure.

#include "support/ToolTestRig.h"

#include <QTabletEvent>
#include <QtTest/qtestspontaneevent.h>

class CreateToolsFixture : public ToolWindowFixture
{
protected:
    // A mouse event marked as coming from the window system, so that the
    // application takes its modifier keys as the keyboard state.
    void sendSpontaneous(QEvent::Type type, QPoint at, Qt::MouseButton button,
                         Qt::MouseButtons held, Qt::KeyboardModifiers modifiers)
    {
        if (!viewport->hasMouseTracking()) {
            const QPointF local(at);
            QEnterEvent enter(local, local, QPointF(viewport->mapToGlobal(at)));
            QApplication::sendEvent(viewport, &enter);
        }
        QMouseEvent event(type, QPointF(at), QPointF(viewport->mapToGlobal(at)), button, held,
                          modifiers);
        QSpontaneKeyEvent::setSpontaneous(&event);
        QApplication::instance()->notify(viewport, &event);
    }
    void keyMove(QPoint at, Qt::KeyboardModifiers modifiers, Qt::MouseButtons held = Qt::NoButton)
    {
        sendSpontaneous(QEvent::MouseMove, at, Qt::NoButton, held, modifiers);
    }
    void keyPress(QPoint at, Qt::KeyboardModifiers modifiers, Qt::MouseButton button = Qt::LeftButton)
    {
        sendSpontaneous(QEvent::MouseButtonPress, at, button, button, modifiers);
    }
    void keyRelease(QPoint at, Qt::KeyboardModifiers modifiers,
                    Qt::MouseButton button = Qt::LeftButton)
    {
        sendSpontaneous(QEvent::MouseButtonRelease, at, button, Qt::NoButton, modifiers);
    }
    // Hover, press and release at one point with the modifiers held.
    void keyClick(QPoint at, Qt::KeyboardModifiers modifiers = Qt::NoModifier,
                  Qt::MouseButton button = Qt::LeftButton)
    {
        keyMove(at, modifiers);
        keyPress(at, modifiers, button);
        keyRelease(at, modifiers, button);
    }
    // A drag through the points with the modifiers held on every event.
    void keyDrag(const std::vector<QPoint>& points, Qt::KeyboardModifiers modifiers, int steps = 6,
                 Qt::MouseButton button = Qt::LeftButton)
    {
        ASSERT_FALSE(points.empty());
        keyMove(points[0], modifiers);
        keyPress(points[0], modifiers, button);
        for (size_t i = 1; i < points.size(); ++i)
            for (int s = 1; s <= steps; ++s) {
                const QPointF p = QPointF(points[i - 1]) +
                                  (QPointF(points[i]) - QPointF(points[i - 1])) * (double(s) / steps);
                keyMove(p.toPoint(), modifiers, button);
            }
        keyRelease(points.back(), modifiers, button);
    }
    // Return, as the main window passes it to the active tool.
    void returnKey()
    {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        manager->keyPress(&press);
    }
    // Lets go of every modifier key.
    void clearKeys() { keyMove(QPoint(1, 1), Qt::NoModifier); }

    // An empty mesh under the active reference mesh, selected.
    LcMesh* createEmptyMesh()
    {
        window->interface->exec("createMesh");
        auto* mesh = dynamic_cast<LcMesh*>(scene->selectedObject);
        EXPECT_NE(mesh, nullptr);
        return mesh;
    }

    // A tablet event with the pressure, to the viewport.
    void tablet(QEvent::Type type, QPoint at, double pressure)
    {
        QTabletEvent event(type, QPointF(at), QPointF(viewport->mapToGlobal(at)),
                           QTabletEvent::Stylus, QTabletEvent::Pen, pressure, 0, 0, 0.0, 0.0, 0,
                           Qt::NoModifier, 1, Qt::NoButton, Qt::NoButton);
        QApplication::sendEvent(viewport, &event);
    }

    bool checkBox(const QString& name, bool on)
    {
        auto* box = manager->activeTool->optionsWidget->findChild<QAbstractButton*>(name);
        if (!box)
            return false;
        if (box->isChecked() != on)
            box->click();
        QApplication::processEvents();
        return true;
    }
};
