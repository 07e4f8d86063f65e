// A stand-in for the media library in tests: for the kind "图像" and the
// media settings file it answers the value of "path=" among the field values,
// followed by ",tail" as the real library adds further entries.

#include <cstring>
#include <string>

extern "C" int GetOneMediaFilePath(char *fileName, int capacity, const char *iniFile,
                                   const char *fieldValues, const char *kind)
{
    const std::string ini(iniFile), values(fieldValues);
    if (std::string(kind) != "图像" || ini.find("媒体输出.ini") == std::string::npos)
        return -1;
    const auto at = values.find("path=");
    if (at == std::string::npos)
        return -1;
    const auto end = values.find(',', at);
    const std::string answer = values.substr(at + 5, end == std::string::npos ? std::string::npos : end - at - 5) + ",tail";
    if (int(answer.size()) < capacity)
        std::memcpy(fileName, answer.c_str(), answer.size() + 1);
    return int(answer.size());
}
