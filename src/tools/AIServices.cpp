#include "tools/AIServices.h"

namespace morvane {

namespace {

// Stands in while the program carries no analysis services: every call fails
// with a clear text, and the pure mappings answer nothing.
class MissingAIServices final : public AIServices {
public:
    std::vector<SilentRange> detectSilence(const QString&, double, double) override { throw missing("silence detection"); }
    void transcribeProgressively(const QString&, const QString&, const QString&, double, double, const WindowHandler&,
                                 std::stop_token) override {
        throw missing("speech transcription");
    }
    std::vector<CaptionItem> captionItems(const std::vector<SpeechSegment>&, double, int64_t, int64_t, int64_t,
                                          double) override {
        return {};
    }
    std::vector<TextSegment> recognizeText(const TextConfig&, const TextProgress&, const TextSegmentsHandler&,
                                           std::stop_token) override {
        throw missing("on-screen text recognition");
    }
    QStringList visionLanguages(const std::optional<QString>&) override { return {}; }
    Prompt translationPrompt(const QStringList&, const QString&, const std::optional<QString>&) override { return {}; }
    QStringList parseTranslations(const QString&, int) override { throw missing("translation"); }
    std::vector<Placement> placements(const std::vector<TextSegment>&, const TextConfig&, const PictureFit&) override {
        return {};
    }
    QString hostedCompletion(const QString&, const QString&, const QString&, std::stop_token) override {
        throw missing("the hosted model service");
    }
    Keyframes track(const TrackingConfig&) override { throw missing("object tracking"); }
    std::optional<QString> secret(const QString&) override { return std::nullopt; }

private:
    static Error missing(const char* what) {
        return Error(QStringLiteral("%1 is not available in this build").arg(QString::fromUtf8(what)));
    }
};

}  // namespace

std::shared_ptr<AIServices> defaultAIServices() {
    static const std::shared_ptr<AIServices> services = std::make_shared<MissingAIServices>();
    return services;
}

}  // namespace morvane
