/*
 * Tests that the repository built by startMlt offers exactly the engine's own services plus those
 * of each listed system module, and that engine ids resolve to the engine's process functions. It
 * also checks that a second start registers nothing again, that the loader attaches an active
 * transpose to clips, and that metadata comes from the owning module's folder under MLT_DATA. The
 * expected set is built by servicesOfEachSystemModule, which loads each module alone into its own
 * repository, and servicesOf, which flattens a repository into (type, id) pairs. startMlt must run
 * before any factory or metadata call. MetadataFolder sets MLT_DATA before that start and restores
 * it afterwards.
 */
#include "seetaface/filter_seetaface.h"
#include "transpose/filter_transpose.h"
#include "watermark_affine/filter_watermark_affine.h"
#include "metadatareaders.h"
#include "mltstartup.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <framework/mlt.h>
#include <gtest/gtest.h>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace {

using ServiceKey = std::pair<std::string, std::string>;  // type, id

// The service kinds servicesOf walks; servicesOfType maps each name to the matching repository
// list.
const char *const serviceTypes[] = {"consumer", "filter", "link", "producer", "transition"};

// Any string other than the four named types falls through to the transition list, so only the
// names in serviceTypes should be passed.
mlt_properties servicesOfType(mlt_repository repository, const std::string &type)
{
    if (type == "consumer")
        return mlt_repository_consumers(repository);
    if (type == "filter")
        return mlt_repository_filters(repository);
    if (type == "link")
        return mlt_repository_links(repository);
    if (type == "producer")
        return mlt_repository_producers(repository);
    return mlt_repository_transitions(repository);
}

// A set of (type, id) pairs makes the result independent of the repository's listing order, while
// one id under two types stays two entries. For example, {"filter","transpose"} and
// {"producer","transpose"} would both be kept.
std::set<ServiceKey> servicesOf(mlt_repository repository)
{
    std::set<ServiceKey> services;
    for (const char *type : serviceTypes) {
        mlt_properties list = servicesOfType(repository, type);
        for (int i = 0; i < mlt_properties_count(list); ++i)
            services.insert({type, mlt_properties_get_name(list, i)});
    }
    return services;
}

// The engine's services that exist so far; each later one joins this list.
const std::set<ServiceKey> engineServices = {
    {"filter", "transpose"}, {"filter", "watermark_affine"}, {"producer", "qwebp"}, {"filter", "seetaface"}};

// Each name becomes libmlt<name>.so, linked from the mlt folder beside the executable.
const char *const systemModules[] = {"avformat", "core", "sdl2", "xml", "plus", "qt", "normalize", "oldfilm"};

// Each test gets the repository from startMlt and a default profile for factory calls; only the
// profile is closed in TearDown.
class ServiceRegistration : public testing::Test
{
protected:
    void SetUp() override
    {
        repository = startMlt();
        ASSERT_NE(repository, nullptr);
        profile = mlt_profile_init(nullptr);
    }
    void TearDown() override { mlt_profile_close(profile); }

    mlt_repository repository = nullptr;
    mlt_profile profile = nullptr;
};

// The factory argument sets "active": null gives 0 and "1" gives 1. Both filters must run
// transpose_process, so the id reaches the engine filter and not a module filter of the same name.
TEST_F(ServiceRegistration, TransposeResolvesToTheEngineFilter)
{
    mlt_filter recording = mlt_factory_filter(profile, "transpose", nullptr);
    ASSERT_NE(recording, nullptr);
    EXPECT_EQ(recording->process, transpose_process);
    EXPECT_EQ(mlt_properties_get_int(MLT_FILTER_PROPERTIES(recording), "active"), 0);
    mlt_filter_close(recording);

    mlt_filter active = mlt_factory_filter(profile, "transpose", "1");
    ASSERT_NE(active, nullptr);
    EXPECT_EQ(active->process, transpose_process);
    EXPECT_EQ(mlt_properties_get_int(MLT_FILTER_PROPERTIES(active), "active"), 1);
    mlt_filter_close(active);
}

TEST_F(ServiceRegistration, SeetafaceResolvesToTheEngineFilter)
{
    mlt_filter filter = mlt_factory_filter(profile, "seetaface", nullptr);
    ASSERT_NE(filter, nullptr);
    EXPECT_EQ(filter->process, seetaface_process);
    mlt_filter_close(filter);
}

TEST_F(ServiceRegistration, WatermarkAffineResolvesToTheEngineFilter)
{
    // The argument must land in "resource", with "factory" set to "loader" and "_filter_private"
    // set to 1, as the checks below require.
    mlt_filter filter = mlt_factory_filter(profile, "watermark_affine", "color:blue");
    ASSERT_NE(filter, nullptr);
    mlt_properties properties = MLT_FILTER_PROPERTIES(filter);
    EXPECT_EQ(filter->process, watermark_affine_process);
    EXPECT_STREQ(mlt_properties_get(properties, "resource"), "color:blue");
    EXPECT_STREQ(mlt_properties_get(properties, "factory"), "loader");
    EXPECT_EQ(mlt_properties_get_int(properties, "_filter_private"), 1);
    mlt_filter_close(filter);

    // Besides creating the filter, the id must also have repository metadata whose identifier
    // matches.
    mlt_properties metadata = mlt_repository_metadata(repository, mlt_service_filter_type, "watermark_affine");
    ASSERT_NE(metadata, nullptr);
    EXPECT_STREQ(mlt_properties_get(metadata, "identifier"), "watermark_affine");
}

TEST_F(ServiceRegistration, TransposeMetadataDescribesItsProperties)
{
    mlt_properties metadata = mlt_repository_metadata(repository, mlt_service_filter_type, "transpose");
    ASSERT_NE(metadata, nullptr);
    EXPECT_STREQ(mlt_properties_get(metadata, "identifier"), "transpose");
    EXPECT_STREQ(mlt_properties_get(metadata, "type"), "filter");
}

// Each system module loaded alone into a repository of its own, from the
// engine's module folder.
std::map<std::string, std::set<ServiceKey>> servicesOfEachSystemModule()
{
    // For each module, a fresh temporary folder holds only a link to that module's library, so
    // mlt_repository_init there loads that module and nothing else. A module whose repository
    // cannot be built is left out of the map. The caller notices this by comparing the map's size
    // with the number of systemModules. The repository is closed before the folder is removed at
    // the end of each pass.
    std::map<std::string, std::set<ServiceKey>> services;
    const QString moduleFolder = executableFolder() + "/mlt";
    for (const char *module : systemModules) {
        QTemporaryDir folder;
        const QString library = QStringLiteral("libmlt%1.so").arg(module);
        QFile::link(moduleFolder + '/' + library, folder.filePath(library));
        mlt_repository alone = mlt_repository_init(QFile::encodeName(folder.path()).constData());
        if (alone) {
            services[module] = servicesOf(alone);
            mlt_repository_close(alone);
        }
    }
    return services;
}

TEST_F(ServiceRegistration, OffersExactlyTheServicesOfTheEngineModules)
{
    const auto byModule = servicesOfEachSystemModule();
    // A missing module would shrink the expected set, so the test stops here instead of comparing
    // against a partial union.
    ASSERT_EQ(byModule.size(), std::size(systemModules));

    // Equality with the union of engine and module services means nothing is extra and nothing is
    // missing. A module that registers no service at all fails separately below.
    std::set<ServiceKey> expected = engineServices;
    for (const auto &[module, services] : byModule) {
        EXPECT_FALSE(services.empty()) << module;
        expected.insert(services.begin(), services.end());
    }
    EXPECT_EQ(servicesOf(repository), expected);

    // rfind with position 0 only matches at the start, so it returns 0 exactly when the id begins
    // with "frei0r."; for example, "frei0r.blur" fails.
    for (const ServiceKey &service : servicesOf(repository))
        EXPECT_NE(service.second.rfind("frei0r.", 0), 0u) << service.second;
}

// The system loads its modules in the order its folder lists them and the
// engine adds its own services after them; that gives the same services as
// the fixed module order only while no id is registered by two modules.
TEST_F(ServiceRegistration, NoServiceIdIsRegisteredByTwoModules)
{
    // Maps each (type, id) to every module that registers it, with the engine's own services
    // recorded as "engine". Any list longer than one fails and prints all of its owners.
    std::map<ServiceKey, std::vector<std::string>> owners;
    for (const auto &[module, services] : servicesOfEachSystemModule())
        for (const ServiceKey &service : services)
            owners[service].push_back(module);
    for (const ServiceKey &service : engineServices)
        owners[service].push_back("engine");

    for (const auto &[service, modules] : owners)
        EXPECT_EQ(modules.size(), 1u) << service.first << " " << service.second << " is registered by "
                                      << testing::PrintToString(modules);
}

TEST_F(ServiceRegistration, SecondStartRegistersNothingAgain)
{
    // The stored data pointer for transpose serves as an identity check: a re-registration would
    // be expected to replace it.
    const std::set<ServiceKey> before = servicesOf(repository);
    mlt_properties filters = mlt_repository_filters(repository);
    void *transposeEntry = mlt_properties_get_data(filters, "transpose", nullptr);
    ASSERT_NE(transposeEntry, nullptr);

    // A second start must hand back the same repository, with the same services and the same
    // transpose entry, and the filter must still resolve to the engine.
    EXPECT_EQ(startMlt(), repository);

    EXPECT_EQ(servicesOf(repository), before);
    EXPECT_EQ(mlt_properties_get_data(filters, "transpose", nullptr), transposeEntry);
    mlt_filter filter = mlt_factory_filter(profile, "transpose", nullptr);
    ASSERT_NE(filter, nullptr);
    EXPECT_EQ(filter->process, transpose_process);
    mlt_filter_close(filter);
}

// The loader gives every clip it opens an active rotation filter, so that a
// clip turned by its project is rotated wherever it is loaded.
TEST_F(ServiceRegistration, LoaderAttachesAnActiveTransposeToEveryClip)
{
    // With no service named, the factory opens the resource through the loader, which is what
    // attaches the filter being counted.
    mlt_producer clip = mlt_factory_producer(profile, nullptr, "color:red");
    ASSERT_NE(clip, nullptr);
    int activeTransposes = 0;
    // mlt_service_filter returns null past the last attached filter, which ends the loop.
    for (int i = 0; mlt_filter filter = mlt_service_filter(MLT_PRODUCER_SERVICE(clip), i); ++i) {
        mlt_properties properties = MLT_FILTER_PROPERTIES(filter);
        // qstrcmp accepts a null "mlt_service", so a filter without that property is simply not
        // counted.
        if (qstrcmp(mlt_properties_get(properties, "mlt_service"), "transpose") == 0
            && mlt_properties_get_int(properties, "active") == 1)
            ++activeTransposes;
    }
    // Exactly one: zero means the loader attached none, and two means it attached a duplicate.
    EXPECT_EQ(activeTransposes, 1);
    mlt_producer_close(clip);
}

// Metadata is read from the data folder that MLT_DATA names, in the folder
// of the module that the service belongs to.
class MetadataFolder : public testing::Test
{
protected:
    // MLT_DATA is saved, then pointed at the empty temporary folder before startMlt, so metadata
    // lookups read only the files a test writes. TearDown puts the former value back, or unsets
    // the variable if none was set.
    void SetUp() override
    {
        ASSERT_TRUE(dataFolder.isValid());
        hadDataFolder = qEnvironmentVariableIsSet("MLT_DATA");
        formerDataFolder = qgetenv("MLT_DATA");
        qputenv("MLT_DATA", QFile::encodeName(dataFolder.path()));
        repository = startMlt();
        ASSERT_NE(repository, nullptr);
    }
    void TearDown() override
    {
        if (hadDataFolder)
            qputenv("MLT_DATA", formerDataFolder);
        else
            qunsetenv("MLT_DATA");
    }

    // Writes a minimal YAML file into folder/file under the data folder. Only the title differs
    // between calls, and the tests read it to tell which copy was used.
    void writeMetadata(const QString &folder, const QString &file, const QString &title)
    {
        QDir(dataFolder.path()).mkpath(folder);
        QFile out(dataFolder.filePath(folder + '/' + file));
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(QStringLiteral("schema_version: 7.0\ntype: filter\nidentifier: transpose\ntitle: %1\n")
                      .arg(title)
                      .toUtf8());
    }

    QTemporaryDir dataFolder;
    bool hadDataFolder = false;
    QByteArray formerDataFolder;
    mlt_repository repository = nullptr;
};

// All four folders hold a transpose file, and only the one in core may be read.
TEST_F(MetadataFolder, TransposeIsDescribedByTheFileInCore)
{
    writeMetadata("plus", "filter_transpose.yml", "from plus");
    writeMetadata("qt", "filter_transpose.yml", "from qt");
    writeMetadata("core", "filter_transpose.yml", "from core");
    writeMetadata("transpose", "filter_transpose.yml", "from transpose");

    mlt_properties metadata = mlt_repository_metadata(repository, mlt_service_filter_type, "transpose");
    ASSERT_NE(metadata, nullptr);
    EXPECT_STREQ(mlt_properties_get(metadata, "title"), "from core");
}

// Files in seetaface and core are not used, so the lookup gives null until a file appears in plus.
// Writing it afterwards also shows that a null result was not kept.
TEST_F(MetadataFolder, SeetafaceIsDescribedByTheFileInPlus)
{
    writeMetadata("seetaface", "filter_seetaface.yml", "from seetaface");
    writeMetadata("core", "filter_seetaface.yml", "from core");
    EXPECT_EQ(mlt_repository_metadata(repository, mlt_service_filter_type, "seetaface"), nullptr);

    writeMetadata("plus", "filter_seetaface.yml", "from plus");
    mlt_properties metadata = mlt_repository_metadata(repository, mlt_service_filter_type, "seetaface");
    ASSERT_NE(metadata, nullptr);
    EXPECT_STREQ(mlt_properties_get(metadata, "title"), "from plus");
}

// The transpose file in plus is not a fallback: with core empty, there is no metadata.
TEST_F(MetadataFolder, MissingFileGivesNoMetadata)
{
    writeMetadata("plus", "filter_transpose.yml", "from plus");
    EXPECT_EQ(mlt_repository_metadata(repository, mlt_service_filter_type, "transpose"), nullptr);
}

// The metadata files in the data folder that the build assembles: each is
// read through its module's reader and describes the properties its
// service uses.
struct MetadataFile
{
    // The module's metadata callback; the test passes the file name as its data argument.
    mlt_metadata_callback reader;
    const char *file;
    const char *type;
    const char *identifier;
    std::vector<std::string> properties;
};

void PrintTo(const MetadataFile &c, std::ostream *os)
{
    *os << c.file;
}

// Collects the "identifier" of each entry in the "parameters" list. A missing list, or an entry
// without an identifier, adds nothing.
std::set<std::string> parameterNames(mlt_properties metadata)
{
    std::set<std::string> names;
    auto parameters = static_cast<mlt_properties>(mlt_properties_get_data(metadata, "parameters", nullptr));
    for (int i = 0; parameters && i < mlt_properties_count(parameters); ++i) {
        auto parameter = static_cast<mlt_properties>(mlt_properties_get_data_at(parameters, i, nullptr));
        if (const char *name = parameter ? mlt_properties_get(parameter, "identifier") : nullptr)
            names.insert(name);
    }
    return names;
}

class MetadataFiles : public testing::TestWithParam<MetadataFile>
{
protected:
    // The readers are only called after the engine has started.
    void SetUp() override { ASSERT_NE(startMlt(), nullptr); }
};

TEST_P(MetadataFiles, DescribeTheServiceProperties)
{
    const MetadataFile &c = GetParam();
    // The service type passed is invalid, so the result depends only on the identifier and the
    // file. The data argument is a non-const pointer, hence the cast on the file name.
    mlt_properties metadata = c.reader(mlt_service_invalid_type, c.identifier, const_cast<char *>(c.file));
    ASSERT_NE(metadata, nullptr) << c.file;
    EXPECT_STREQ(mlt_properties_get(metadata, "type"), c.type);
    EXPECT_STREQ(mlt_properties_get(metadata, "identifier"), c.identifier);
    EXPECT_STREQ(mlt_properties_get(metadata, "language"), "en");
    EXPECT_NE(mlt_properties_get(metadata, "schema_version"), nullptr);
    const std::set<std::string> names = parameterNames(metadata);
    // Every listed property must appear among the parameter identifiers; extra parameters are
    // allowed.
    for (const std::string &property : c.properties)
        EXPECT_EQ(names.count(property), 1u) << c.file << " lacks " << property;
    // The reader returns the metadata to the caller, so the test closes it.
    mlt_properties_close(metadata);
}

// Each case is named by its identifier, for example "qwebp".
INSTANTIATE_TEST_SUITE_P(
    EngineServices, MetadataFiles,
    testing::Values(
        MetadataFile{readCoreMetadata, "filter_transpose.yml", "filter", "transpose", {"active", "dir"}},
        MetadataFile{readCoreMetadata, "filter_watermark_affine.yml", "filter", "watermark_affine",
                     {"resource", "factory", "reverse", "distort", "deinterlace", "affine.*", "producer.*"}},
        MetadataFile{readQtMetadata, "producer_qwebp.yml", "producer", "qwebp",
                     {"resource", "fps", "aspect_ratio", "force_aspect_ratio", "progressive", "seekable",
                      "force_reload", "meta.media.width", "meta.media.height"}},
        MetadataFile{readPlusMetadata, "filter_seetaface.yml", "filter", "seetaface",
                     {"logo", "type", "x", "y", "width", "height", "canvaswidth", "canvasheight"}}),
    [](const testing::TestParamInfo<MetadataFile> &info) { return std::string(info.param.identifier); });

} // namespace
