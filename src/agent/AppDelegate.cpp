#include "agent/AppDelegate.h"

#include <cstdlib>

#include "agent/DeviceLauncher.h"
#include "agent/ServiceModule.h"
#include "base/XmlFile.h"
#include "sys/Locale.h"

using data::Var;

bool AppDelegate::loadLocalisation() {
    std::string language = agent::localisationLanguage(sys::currentLocaleIdentifier());
    std::string path = agent::localisationFilePath(language);

    // The bundle's file is read as any other: without blocking, only a
    // regular file, and only so much.
    constexpr uint64_t kMaxLocalisationFileSize = 16u << 20;
    Var document = base::readXmlFile(path, kMaxLocalisationFileSize);

    auto table = std::make_shared<agent::LocalisationTable>();
    if (!agent::readLocalisation(document, *table))
        return false;
    m_localisationData = std::move(table);
    return true;
}

void AppDelegate::applicationDidFinishLaunching() {
    loadLocalisation();
    if (agent::deviceLauncher().checkRetirement())
        std::exit(0);
    // The service start-up and its libraries live in a module loaded only
    // now; it runs the application loop from here on and ends the process.
    std::exit(agent::runServiceModule());
}
