#pragma once

#include "store/store.h"

#include <QList>
#include <QSize>
#include <QString>

#include <functional>

class QWidget;

namespace tallowin::shots {

// One picture: a widget tree made fresh for each look and scale, shown at `size` (logical pixels)
// and grabbed once `prepare` (optional) has brought it into the state to show.
struct Scene {
    QString name;
    std::function<QWidget *()> make;
    QSize size;
    std::function<void(QWidget *)> prepare = {};
};

// One function per screen file; main.cpp lists them.
QList<Scene> themeScenes();
QList<Scene> pairScenes();
QList<Scene> homeScenes();
QList<Scene> alarmScenes();
QList<Scene> sendersScenes();
QList<Scene> testAlarmScenes();
// Last: it leaves the readiness stand-ins as the scenes before it expect them (ready).
QList<Scene> readinessScenes();
// Stand-ins for the readiness card's watchers, ready to ring, for every scene.
void installStillReadiness();

// Helpers for scenes.
// The store of the scratch configuration the program runs in (never the user's).
Store store();
// Forgets what earlier scenes stored, so each scene starts from a fresh store.
void resetStore();
// Runs the event loop for a while (layouts, queued calls, replies on loopback).
void pump(int ms = 30);
// Runs the event loop until `done` or the time limit; true when done.
bool pumpUntil(const std::function<bool()> &done, int limitMs = 3000);

} // namespace tallowin::shots
