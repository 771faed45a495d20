// The program's surroundings as the system names them; each platform fills them in its own way.
#pragma once

#include <string>

namespace tv {

struct sysPlaces {
  std::string exeDir;       // the folder of the running program
  std::string appData;      // the user's folder for application data
  std::string shellDocs;    // the user's documents folder as the shell knows it; may be empty
  std::string userProfile;  // the user's home folder
  std::string pathList;     // the program search path
  char pathSep = ';';       // what separates the entries of pathList
  std::string ffmpegName;   // ffmpeg's file name on this system
};

sysPlaces sysPlacesNow();

}  // namespace tv
