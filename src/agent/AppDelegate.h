#pragma once

#include <memory>

#include "agent/Localisation.h"
#include "sys/Application.h"

// A window of the application. The agent never shows one; the type only
// gives the delegate's window property something to point at.
class Window;

// The application delegate: loads the localised strings, runs the
// retirement step and, when that lets start-up go on, the service start-up.
class AppDelegate : public sys::ApplicationDelegate {
public:
    std::shared_ptr<Window> window() const { return m_window; }
    void setWindow(std::shared_ptr<Window> window) { m_window = std::move(window); }

    std::shared_ptr<const agent::LocalisationTable> localisationData() const {
        return m_localisationData;
    }
    void setLocalisationData(std::shared_ptr<const agent::LocalisationTable> data) {
        m_localisationData = std::move(data);
    }

    // Loads resources/locales/agent-<language>.xml for the current locale
    // into localisationData; true when at least one entry was stored. A
    // failure leaves localisationData as it was and logs nothing.
    bool loadLocalisation();

    // Start-up: localisation, retirement (exit(0) when it says so), then the
    // service start-up.
    void applicationDidFinishLaunching() override;
    void applicationWillTerminate() override {}

private:
    std::shared_ptr<Window> m_window;
    std::shared_ptr<const agent::LocalisationTable> m_localisationData;
};
