# Which headers of the packaged layers are the public interface (installed by
# the development package, documented by `make docs`) and which stay beside
# their sources. Every header below src/<layer> of a packaged layer is in
# exactly one of the two lists: a new header makes the configuration fail
# until it is placed.
#
# Public: what a program built on the libraries includes, and the headers
# those include. The platform layer's headers are internal but for the
# program's entry points (the application loop, the platform context, the
# system's files, Status) and the few that public headers of base and tandem
# include.

set(OT_PUBLIC_HEADERS
  data/Bytes.h data/DataContainer.h data/DataFile.h data/DataSink.h data/DataSource.h
  data/FileManager.h data/FileManagerMain.h data/Json.h data/NodeAllocator.h
  data/PlatformFileHandler.h data/Var.h
  io/DataSink.h
  xml/Codec.h xml/PropertyList.h xml/XMLEventSink.h xml/XMLPListToVar.h xml/XMLPullParser.h
  xml/XMLReader.h xml/XmlErrors.h xml/XmlToVar.h
  sys/Application.h sys/FileOps.h sys/PlatformContext.h sys/PosixFileHandler.h sys/ScopedFD.h
  sys/Status.h
  sys/UrlConnection.h sys/ZipArchive.h sys/WorkClaim.h
  base/ApplicationPath.h base/CertificateVerify.h base/CertificateVerifyMac.h
  base/HttpHandler.h base/HttpHeaders.h base/HttpRequest.h base/Launcher.h base/LauncherMac.h
  base/ListServer.h base/Logging.h base/NetworkTimings.h base/PathUtil.h base/PlatformCache.h
  base/PlatformCacheHandler.h base/SiblingApps.h base/SleepLock.h base/StringUtil.h
  base/TimeText.h
  tandem/AppSettings.h tandem/ConfigurationFile.h tandem/InstallState.h tandem/InstanceId.h
  tandem/Language.h tandem/Panels.h tandem/Platform.h tandem/PlatformOSX.h tandem/PlatformUE.h
  tandem/PlatformUEOSX.h tandem/ProSettings.h tandem/Proxies.h tandem/SettingsMerge.h
  tandem/SleepReason.h tandem/SystemInfo.h tandem/UpdateEngine.h)

set(OT_INTERNAL_HEADERS
  # The JSON writer's buffer, the UTF-8 checks behind the converters and the
  # node pool behind data/NodeAllocator.h.
  data/JsonWriter.h data/NodePool.h data/Utf8.h
  # The pull parser's machinery and the converters' helpers.
  xml/Base64.h xml/CharClass.h xml/CharTables.inc xml/GrowBuffer.h xml/NamespaceScope.h
  xml/PullParserImpl.h xml/PullParserUnits.h xml/XmlEscape.h xml/ByteScan.h
  xml/ByteScanLoops.h
  # The platform layer behind base and tandem.
  sys/Bundle.h sys/CaseMapping.h sys/Clock.h sys/Digest.h sys/FileChooser.h sys/FileLock.h sys/FileUrl.h
  sys/IdleInhibitor.h sys/Journal.h sys/Locale.h sys/LoginItemsAE.h sys/Network.h
  sys/PowerSupply.h sys/Preferences.h sys/Process.h sys/PropertyListFile.h sys/ProxyResolver.h
  sys/SharedModule.h sys/StoppableThread.h sys/SystemInfo.h sys/SystemRandom.h sys/Termination.h
  sys/Text.h sys/UrlParts.h sys/UsbFolderWatch.h sys/UsbMonitor.h sys/UsbRegistry.h
  sys/UserDirs.h sys/Workspace.h sys/PrivateFolder.h sys/UserServiceManager.h
  sys/ServiceNotify.h sys/BusRefs.h
  # The agent's own log file; the connection delegate and the request
  # routine under PlatformOSX's transfers; the bounded read of small XML
  # files; the settings stores' atomic write.
  base/AgentLog.h base/CertificateVerifyDelegate.h base/XmlFile.h
  tandem/AtomicFile.h tandem/PlatformOSXRequest.h)

# Fails unless every header of the layers is in exactly one list.
function(ot_check_header_lists source_dir layers)
  set(placed ${OT_PUBLIC_HEADERS} ${OT_INTERNAL_HEADERS})
  set(found "")
  foreach(layer ${layers})
    file(GLOB_RECURSE headers RELATIVE "${source_dir}/src" CONFIGURE_DEPENDS
         "${source_dir}/src/${layer}/*.h" "${source_dir}/src/${layer}/*.inc")
    list(APPEND found ${headers})
  endforeach()
  foreach(header ${found})
    list(FIND OT_PUBLIC_HEADERS "${header}" public)
    list(FIND OT_INTERNAL_HEADERS "${header}" internal)
    if(public EQUAL -1 AND internal EQUAL -1)
      message(FATAL_ERROR "src/${header}: list it as public or internal in cmake/PublicHeaders.cmake")
    elseif(NOT public EQUAL -1 AND NOT internal EQUAL -1)
      message(FATAL_ERROR "src/${header}: listed as both public and internal in cmake/PublicHeaders.cmake")
    endif()
  endforeach()
  foreach(header ${placed})
    if(NOT header IN_LIST found)
      message(FATAL_ERROR "cmake/PublicHeaders.cmake lists src/${header}, which is not there")
    endif()
  endforeach()
endfunction()
