// The account request half of ApiSingboxService: fetch, convert, store.
#include "app/account_api/api_client.h"
#include "app/logging/logger_service.h"
#include "app/services/api_singbox_service.h"
#include "app/utils/errors.h"

// Saving is the last step, so an exception from the request or from the conversion leaves the
// stored profile as it was. A failure while saving has already been logged by setSingboxConfig and
// saveSingboxConfig before it is logged here and passed on to the caller.
QCoro::Task<void> ApiSingboxService::requestUserInfo(AccountRequest request) {
    LoggerService::i(QStringLiteral("[ApiSingboxService] 开始重新请求用户信息..."));
    try {
        const OrderedJson answer = co_await ApiClient::requestUserInfo(std::move(request));
        LoggerService::i(QStringLiteral("[ApiSingboxService] 收到API响应，开始转换数据模型..."));
        ApiSingboxConfigModel profile = ApiSingboxConfigModel::fromJson(answer);
        LoggerService::i(QStringLiteral("[ApiSingboxService] 数据模型转换完成，开始保存到本地..."));
        co_await saveSingboxConfig(std::move(profile));
        LoggerService::i(QStringLiteral("[ApiSingboxService] 用户信息保存完成"));
    } catch (const std::exception& error) {
        LoggerService::e(QStringLiteral("[ApiSingboxService] 请求用户信息失败: ") + errorText(error));
        throw;
    }
}
