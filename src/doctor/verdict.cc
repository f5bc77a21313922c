/*
 * Maps a doctor code to a Chinese sentence for the user: an exact match in a fixed table wins,
 * then the HTTP status class, then a general sentence, so the result is never empty, even for an
 * unknown code.
 */
#include "doctor/verdict.h"

#include <map>

namespace doctor {

std::string AdviceFor(const std::string& code) {
  static const std::map<std::string, std::string> kAdvice = {
      {"none", "未发现网络问题，请稍后重试。"},
      {"dns", "无法解析下载服务器的域名，请检查网络连接或 DNS 设置。"},
      {"refused", "下载服务器拒绝连接，请稍后重试或检查防火墙设置。"},
      {"timeout", "连接下载服务器超时，请检查网络连接后重试。"},
      {"tls_untrusted", "服务器证书不受信任，请检查安全软件或网络代理是否拦截了连接。"},
      {"tls_name", "服务器证书与域名不符，请检查网络是否被劫持或代理设置。"},
      {"tls_expired", "服务器证书已过期或尚未生效，请稍后重试。"},
      {"clock", "系统时间不准确，请校准电脑的日期和时间后重试。"},
      {"proxy", "无法连接到代理服务器，请检查代理设置。"},
      {"proxy_auth", "代理服务器要求身份验证，请在代理设置中填写账号密码或联系网络管理员。"},
      {"intercepted", "下载内容被网络代理或安全设备替换，请联系网络管理员或更换网络。"},
      {"disk_full", "下载目录所在磁盘空间不足，请清理磁盘或更换安装位置。"},
      {"disk_denied", "没有下载目录的写入权限，请更换安装位置或以管理员身份运行。"},
  };
  if (const auto it = kAdvice.find(code); it != kAdvice.end()) return it->second;
  // "http_" is five characters long, so substr(5) leaves the status: "http_404" shows 404. The
  // prefix must match at position 0.
  if (code.rfind("http_4", 0) == 0) return "下载服务器拒绝了请求（" + code.substr(5) + "），请稍后重试或联系客服。";
  if (code.rfind("http_5", 0) == 0) return "下载服务器暂时出错（" + code.substr(5) + "），请稍后重试。";
  return "下载失败，请稍后重试。";
}

}  // namespace doctor
