#pragma once

// The program's main window under a virtual display as the features'
// tests use it: hub, scene, registry and panels wired as in the program,
// the factory data folder, and helpers that load reference meshes from
// files, click panel buttons and read the result back.

#include "app/LcConnection.h"
#include "app/LcInterface.h"
#include "framework/LcObject.h"
#include "framework/LcObjectFeature.h"
#include "framework/LcProgramFolders.h"
#include "objects/referencemesh/LcReferenceMesh.h"
#include "objects/referencemesh/LcReferenceMeshUndo.h"
#include "scene/LcScene.h"
#include "support/HubFixture.h"
#include "ui/LcViewport.h"
#include "ui/Zovidiz.h"

#include <QAbstractButton>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTest>
#include <QUndoStack>

#include <cmath>
#include <cstdlib>

class FeatureWindow : public HubFixture
{
protected:
    void SetUp() override
    {
        if (!std::getenv("DISPLAY"))
            GTEST_SKIP() << "needs an X display with OpenGL";
        HubFixture::SetUp();
        previousDataFolder = lcDataFolder;
        lcDataFolder = QStringLiteral(ZV_DATA_DIR);
        LcReferenceMesh::dataRoot = QStringLiteral(ZV_DATA_DIR);
        // The program reads its forms, menus and preferences from the
        // current (data) folder.
        const QString data = QStringLiteral(ZV_DATA_DIR);
        for (const char* folder : {"menubar", "piemenu", "icons", "preferences", "ui", "shaders"})
        {
            QDirIterator files(data + "/" + folder, QDir::Files, QDirIterator::Subdirectories);
            while (files.hasNext())
            {
                const QString path = files.next();
                const QString relative = path.mid(data.size() + 1);
                QDir().mkpath(QFileInfo(relative).path());
                QFile::copy(path, relative);
            }
        }
        window = new Zovidiz(hub->path(), hub->path(), true);
        window->resize(900, 700);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        for (int i = 0; i < 200 && !window->scene->glReady; ++i)
            QTest::qWait(10);
        scene = window->scene;
        hubInterface = window->interface;
    }
    void TearDown() override
    {
        if (!hub)
            return;
        delete window;
        lcDataFolder = previousDataFolder;
        LcReferenceMesh::dataRoot.clear();
        HubFixture::TearDown();
    }

    // The pixel under a scene point.
    QPoint pixelOf(const Point3& point)
    {
        Point3 w;
        scene->projectToScreen(w, point, true, false);
        return QPoint(int(std::lround(w.x)), int(std::lround(w.y)));
    }

    // Writes the text as a file in the test folder and loads it as a
    // reference mesh through the undo step the program uses.
    LcReferenceMesh* loadReference(const QString& fileName, const QByteArray& text)
    {
        const QString path = hub->path() + "/" + fileName;
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return nullptr;
        file.write(text);
        file.close();
        return loadReferenceFile(path);
    }
    LcReferenceMesh* loadReferenceFile(const QString& path)
    {
        const int before = scene->referenceMeshes.size();
        window->viewport->makeCurrent();
        hubInterface->pushUndoCommand(new LcReferenceMeshLoadUndoCommand(path, window->connection));
        if (scene->referenceMeshes.size() != before + 1)
            return nullptr;
        return dynamic_cast<LcReferenceMesh*>(scene->referenceMeshes.last());
    }

    template <typename T>
    static T* feature(LcObject* object)
    {
        for (LcObjectFeature* f : qAsConst(object->features))
            if (auto* typed = qobject_cast<T*>(f))
                return typed;
        return nullptr;
    }

    // Clicks the panel button of that name (the panel may be folded away
    // in the inspector, so the click goes to the button itself).
    static void click(LcObject* object, const QString& name)
    {
        auto* button = qobject_cast<QAbstractButton*>(object->findWidget(name));
        ASSERT_NE(button, nullptr) << name.toStdString();
        button->click();
    }

    // A flat grid of nx × ny quads split into triangles, as OBJ text.
    static QByteArray gridObj(int nx, int ny, float size = 2.0f)
    {
        QByteArray text;
        for (int j = 0; j <= ny; ++j)
            for (int i = 0; i <= nx; ++i)
                text += QByteArray("v ") + QByteArray::number(size * i / nx - size / 2) + " " +
                        QByteArray::number(size * j / ny - size / 2) + " 0\n";
        for (int j = 0; j < ny; ++j)
            for (int i = 0; i < nx; ++i)
            {
                const int a = j * (nx + 1) + i + 1, b = a + 1, c = a + nx + 2, d = a + nx + 1;
                text += "f " + QByteArray::number(a) + " " + QByteArray::number(b) + " " +
                        QByteArray::number(c) + "\n";
                text += "f " + QByteArray::number(a) + " " + QByteArray::number(c) + " " +
                        QByteArray::number(d) + "\n";
            }
        return text;
    }

    // A UV sphere of radius r as OBJ text (closed, outward triangles).
    static QByteArray sphereObj(float r, int rings = 24, int segments = 48, float cx = 0.0f)
    {
        QByteArray text;
        text += "v " + QByteArray::number(cx) + " 0 " + QByteArray::number(r) + "\n";
        for (int i = 1; i < rings; ++i)
        {
            const double theta = M_PI * i / rings;
            for (int j = 0; j < segments; ++j)
            {
                const double phi = 2 * M_PI * j / segments;
                text += "v " + QByteArray::number(cx + r * std::sin(theta) * std::cos(phi)) + " " +
                        QByteArray::number(r * std::sin(theta) * std::sin(phi)) + " " +
                        QByteArray::number(r * std::cos(theta)) + "\n";
            }
        }
        text += "v " + QByteArray::number(cx) + " 0 " + QByteArray::number(-r) + "\n";
        const int south = 2 + (rings - 1) * segments;
        auto ring = [&](int i, int j) { return 2 + (i - 1) * segments + (j % segments); };
        for (int j = 0; j < segments; ++j)
            text += "f 1 " + QByteArray::number(ring(1, j)) + " " + QByteArray::number(ring(1, j + 1)) + "\n";
        for (int i = 1; i < rings - 1; ++i)
            for (int j = 0; j < segments; ++j)
            {
                text += "f " + QByteArray::number(ring(i, j)) + " " + QByteArray::number(ring(i + 1, j)) +
                        " " + QByteArray::number(ring(i + 1, j + 1)) + "\n";
                text += "f " + QByteArray::number(ring(i, j)) + " " + QByteArray::number(ring(i + 1, j + 1)) +
                        " " + QByteArray::number(ring(i, j + 1)) + "\n";
            }
        for (int j = 0; j < segments; ++j)
            text += "f " + QByteArray::number(ring(rings - 1, j)) + " " + QByteArray::number(south) + " " +
                    QByteArray::number(ring(rings - 1, j + 1)) + "\n";
        return text;
    }

    Zovidiz* window = nullptr;
    LcScene* scene = nullptr;
    LcInterface* hubInterface = nullptr;
    QString previousDataFolder;
};
