#include "compositing/library/MissingMedia.h"

#include "compositing/MediaLibrary.h"
#include "platform/media/Asset.h"

#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <set>
#include <utility>

namespace morvane {

QString MissingSource::fileProblem() const {
    const QString file = path.isEmpty() ? QStringLiteral("its media") : QFileInfo(path).fileName();
    return file + u' ' + problem;
}

QString sourceFileProblem(const QString& path) {
    const QByteArray name = QFile::encodeName(path);
    struct stat st {};
    if (::stat(name.constData(), &st) != 0) return QStringLiteral("was not found");
    if (!S_ISREG(st.st_mode)) return QStringLiteral("is not a regular file");
    const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return QStringLiteral("cannot be read");
    ::close(fd);
    return {};
}

namespace {

// False when the library's probe of the item, once it has one, found nothing
// a clip could play: the probe failed, or the movie has no length (random
// bytes the engine takes for raw video). Without a finished probe yet the
// item counts as fine; nothing here waits for one.
bool decodes(const MediaLibrary& library, const QUuid& id) {
    const media::AssetPtr asset = library.avAsset(id);
    if (!asset) return true;
    const auto info = asset->loadedInfo();
    if (!info) return true;
    if (!info->ok()) return false;
    const media::MediaTime length = (*info)->duration;
    return length.isNumeric() && length.value() > 0;
}

}  // namespace

std::vector<MissingSource> distinctByNameAndFile(std::vector<MissingSource> missing) {
    // Every few seconds while the preview shows: a moved folder can leave
    // thousands of clips missing, each to be told from all kept before it.
    std::vector<MissingSource> out;
    std::set<std::pair<QString, QString>> seen;
    for (MissingSource& m : missing)
        if (seen.emplace(m.clipName, m.path).second) out.push_back(std::move(m));
    return out;
}

std::vector<MissingSource> missingSources(const Timeline& timeline, const MediaLibrary& library) {
    std::vector<MissingSource> out;
    std::map<QUuid, MissingSource> byItem;  // the answer for each item, looked at once
    std::map<QUuid, bool> fine;
    for (const Track& track : timeline.tracks) {
        if (track.hidden) continue;
        if (track.kind == TrackKind::audio && track.muted) continue;
        std::vector<const Clip*> clips;
        for (const Clip& c : track.clips) clips.push_back(&c);
        std::stable_sort(clips.begin(), clips.end(), [](const Clip* a, const Clip* b) { return a->startFrame < b->startFrame; });
        for (const Clip* clip : clips) {
            if (!clip->mediaID || clip->kind == TrackKind::text || clip->isBlurLayer() || clip->isOccluderLayer()) continue;
            const QUuid id = *clip->mediaID;
            if (fine.count(id) && fine[id]) continue;
            if (!fine.count(id)) {
                MissingSource m;
                const MediaAsset* item = library.asset(id);
                if (!item) {
                    m.problem = QStringLiteral("is not in the media library");
                } else if (item->kind == MediaAsset::Kind::image && library.ciImages().count(id)) {
                    // drawn from the picture the library holds
                } else if (!item->url || !item->url->isLocalFile()) {
                    m.problem = QStringLiteral("was not found");
                } else {
                    m.path = item->url->toLocalFile();
                    m.problem = sourceFileProblem(m.path);
                    if (m.problem.isEmpty() && item->kind != MediaAsset::Kind::image && !decodes(library, id))
                        m.problem = QStringLiteral("cannot be decoded");
                }
                fine[id] = m.problem.isEmpty();
                if (fine[id]) continue;
                byItem[id] = m;
            }
            MissingSource m = byItem[id];
            m.clipID = clip->id;
            m.clipName = clip->name;
            out.push_back(std::move(m));
        }
    }
    return out;
}

}  // namespace morvane
