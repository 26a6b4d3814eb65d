#pragma once
// Text recognition with a chosen set of language packs: TESSDATA_PREFIX points
// at a private folder holding links to just those packs while the object lives.
#include "platform/vision/TextRecognizer.h"

#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

namespace morvane::test {

class OnlyLanguagePacks {
public:
    // `packs`: Tesseract's names ("eng", "chi_sim").
    explicit OnlyLanguagePacks(const QStringList& packs)
    {
        const QString system = vision::TextRecognizer::dataPath();
        ok_ = dir_.isValid();
        for (const QString& p : packs)
            ok_ = ok_ && QFile::link(system + "/" + p + ".traineddata", dir_.path() + "/" + p + ".traineddata");
        hadOld_ = qEnvironmentVariableIsSet("TESSDATA_PREFIX");
        old_ = qgetenv("TESSDATA_PREFIX");
        qputenv("TESSDATA_PREFIX", dir_.path().toLocal8Bit());
    }
    ~OnlyLanguagePacks()
    {
        if (hadOld_)
            qputenv("TESSDATA_PREFIX", old_);
        else
            qunsetenv("TESSDATA_PREFIX");
    }
    OnlyLanguagePacks(const OnlyLanguagePacks&) = delete;
    OnlyLanguagePacks& operator=(const OnlyLanguagePacks&) = delete;
    bool ok() const { return ok_; }

private:
    QTemporaryDir dir_;
    QByteArray old_;
    bool hadOld_ = false;
    bool ok_ = false;
};

}  // namespace morvane::test
