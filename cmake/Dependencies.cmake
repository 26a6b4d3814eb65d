# Every third-party library the system uses, found once for all areas.
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(Qt6 6.4 REQUIRED COMPONENTS Core Gui Widgets Network Svg Test Multimedia DBus Concurrent)
find_package(nlohmann_json 3 REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(CURL REQUIRED)
find_package(OpenCV 4.6 REQUIRED COMPONENTS core imgproc imgcodecs objdetect video tracking saliency photo dnn ximgproc)
find_package(Qt6Keychain REQUIRED)
find_package(GTest REQUIRED)
find_package(benchmark QUIET)

pkg_check_modules(FFMPEG REQUIRED IMPORTED_TARGET
  libavformat libavcodec libavutil libswscale libswresample libavfilter)
pkg_check_modules(TESSERACT REQUIRED IMPORTED_TARGET tesseract lept)
# Tesseract runs on OpenMP; the text recogniser keeps it to one thread per caller.
find_package(OpenMP REQUIRED COMPONENTS CXX)
pkg_check_modules(FONTCONFIG REQUIRED IMPORTED_TARGET fontconfig)
# Stack capture inside the crash handler (unw_backtrace is safe in signal context).
pkg_check_modules(UNWIND REQUIRED IMPORTED_TARGET libunwind)

set(CMAKE_AUTOMOC ON)
set(CMAKE_AUTORCC ON)
