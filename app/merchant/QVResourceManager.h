#pragma once
// The app's fixed data: the provinces with their cities (read from the area
// database among the app's resources, for the registration form's pickers),
// the questions and answers of the help centre, and two fixed texts.
//
// The area database is the resource "db_weather.db". The resources carry its
// SQL source ("data/db_weather.sql"); when no ready database is shipped, the
// first reader builds one from that source in the app's caches folder (named
// after a digest of the source, so an edited source gives a fresh database).
// Main thread only, apart from defaultManager().

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/model/QVBean.h"
#include "app/model/QVProvince.h"

class QVHelpQuestion : public QVBean {
 public:
  std::string question;
  std::string answer;

  static std::shared_ptr<QVHelpQuestion> make(std::string question, std::string answer);

  KUVARO_CLASS(QVHelpQuestion)
};

class QVHelpSection : public QVBean {
 public:
  std::string title;
  std::vector<std::shared_ptr<QVHelpQuestion>> questions;

  const platform::ClassInfo* classForKey(std::string_view key) const override;

  KUVARO_CLASS(QVHelpSection)
};

class QVResourceManager {
 public:
  using Provinces = std::vector<std::shared_ptr<QVProvince>>;
  using HelpSections = std::vector<std::shared_ptr<QVHelpSection>>;

  // The statement the province list is read with (cities under level-0 areas
  // that have a parent, ordered by province and city code).
  static constexpr std::string_view kProvinceQuery =
      "select p.area_code as pcode, p.area_name as pname, c.area_code as ccode, c.area_name as cname, "
      "c.area_lev as clevel from areas as c left join areas as p on c.parent_code = p.area_code "
      "where p.parent_code <> 0 and p.area_lev = 0 and c.area_lev = 1 order by p.area_code, c.area_code";
  // The same for the database's older layout.
  static constexpr std::string_view kOldProvinceQuery =
      "select p.id as pid, p.name as pname, c.id as cid, c.name as cname, c.city_num as cno from citys c "
      "left join provinces p on c.province_id = p.id - 1 order by p.id, c.id";

  // The shared instance, made once.
  static std::shared_ptr<QVResourceManager> defaultManager();
  // Forgets the shared instance. Tests only.
  static void resetForTesting();

  // Builds the help sections.
  QVResourceManager();

  // The province list, read on first use; empty while the database is
  // missing (the next call tries again).
  Provinces provinces();
  void setProvinces(Provinces provinces) { provinces_ = std::move(provinces); }
  // Reads the database; a missing or unopenable database leaves the list unset.
  void loadProvinces();
  // Reads the older layout into the list.
  void loadProvincesFromOldFormat();

  void buildHelp();
  const HelpSections& helpSections() const { return helpSections_; }

  // A short introduction of the company (one paragraph after two tabs).
  static std::string corpIntroduce();
  // The merchant service agreement (resource "help/user_agreement.txt"); ""
  // when the resource is missing.
  static std::string userAgreement();

  // The area database: a shipped "db_weather.db", else one built from the SQL
  // source; nullopt when neither can be had.
  static std::optional<std::filesystem::path> provinceDatabasePath();
  // The provinces the statement yields from the database at `path`: nullopt
  // when the database cannot be opened; empty when the statement fails or
  // yields no rows.
  static std::optional<Provinces> readProvinces(const std::filesystem::path& path, std::string_view statement);

 private:
  std::optional<Provinces> provinces_;
  HelpSections helpSections_;
};
