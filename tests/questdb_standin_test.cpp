// The QuestDB stand-in, driven as a process over HTTP: the replies that the collector and the
// reliability tests compare with a real server, the strict line-protocol reading, the timestamp
// and dedup rules, and the fault switches.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "support/program_run.h"
#include "support/questdb_standin.h"

using ixc::test::HttpCall;
using ixc::test::HttpReply;
using ixc::test::QuestDbStandin;
using nlohmann::json;

namespace {

const char kAddress[] = "127.61.0.1";

const std::string kCreateSoma =
    "CREATE TABLE 'ixcClientesSoma' (clientesAtrasoInativo INT, clientesAtrasoAtivo INT, "
    "titulosAtrasoInativo INT, titulosAtrasoAtivo INT, valorAtrasoInativo DOUBLE, "
    "valorAtrasoAtivo DOUBLE, timestamp TIMESTAMP) timestamp (timestamp) PARTITION BY WEEK WAL "
    "DEDUP UPSERT KEYS(timestamp);";

// Line breaks and indentation inside a statement are the writer's choice.
const std::string kCreateClientes =
    "CREATE TABLE 'ixcClientes' (\n"
    "  idCliente INT,\n  idContrato INT,\n"
    "  razaoSocial SYMBOL capacity 1048576 CACHE index capacity 256,\n"
    "  cpfCnpj SYMBOL capacity 1048576 CACHE,\n  contatoCliente SYMBOL capacity 1048576 CACHE,\n"
    "  valorAtraso DOUBLE,\n  titulosAtraso INT,\n  statusCliente INT,\n"
    "  dataCadastro TIMESTAMP,\n  dataVencimento TIMESTAMP,\n"
    "  filial SYMBOL capacity 512 CACHE,\n  cidade SYMBOL capacity 512 CACHE,\n"
    "  bairro SYMBOL capacity 4096 CACHE,\n  ixcIdentification SYMBOL capacity 8 CACHE,\n"
    "  timestamp TIMESTAMP\n"
    ") timestamp (dataCadastro) PARTITION BY WEEK WAL\n"
    "DEDUP UPSERT KEYS(idCliente, dataCadastro);";

const char kListingColumns[] =
    "\"columns\":[{\"name\":\"column\",\"type\":\"STRING\"},{\"name\":\"type\",\"type\":\"STRING\"}"
    ","
    "{\"name\":\"indexed\",\"type\":\"BOOLEAN\"},{\"name\":\"indexBlockCapacity\",\"type\":\"INT\"}"
    ","
    "{\"name\":\"symbolCached\",\"type\":\"BOOLEAN\"},{\"name\":\"symbolCapacity\",\"type\":"
    "\"INT\"},"
    "{\"name\":\"designated\",\"type\":\"BOOLEAN\"},{\"name\":\"upsertKey\",\"type\":\"BOOLEAN\"}]";

const char kWriteErrorPrefix[] =
    "failed to parse line protocol:errors encountered on line(s):\nerror in line ";

// One customer line as the collector writes it, with the fields that vary as parameters.
std::string cliente_line(int id, const std::string& data_cadastro_field, double valor,
                         const std::string& line_timestamp = "1700000000123456789") {
  return "ixcClientes idCliente=" + std::to_string(id) +
         "i,idContrato=77i,razaoSocial=\"ACME LTDA\",cpfCnpj=\"12.345.678/0001-90\","
         "contatoCliente=\"11999990000\",statusCliente=1i" +
         data_cadastro_field + ",valorAtraso=" + std::to_string(valor) +
         ",titulosAtraso=2i,dataVencimento=1700000000000000t,filial=\"Matriz\",cidade=\"Recife\","
         "bairro=\"Boa Vista\",ixcIdentification=\"isp\",timestamp=1700000000000000000i " +
         line_timestamp + "\n";
}

// The value of a column in the rows of SELECT * FROM table, in time order.
std::vector<json> column_values(const QuestDbStandin& server, const std::string& table,
                                const std::string& column) {
  json result = server.query("SELECT * FROM " + table);
  size_t index = 0;
  while (result.at("columns").at(index).at("name") != column) ++index;
  std::vector<json> values;
  for (const json& row : result.at("dataset")) values.push_back(row.at(index));
  return values;
}

// Sends the pieces over one raw connection, pausing between them so that they arrive apart,
// half-closes, and returns everything the server sent until it closed.
std::string raw_exchange(const QuestDbStandin& server, const std::vector<std::string>& pieces) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in where{};
  where.sin_family = AF_INET;
  where.sin_port = htons(static_cast<uint16_t>(server.ports.at(0)));
  inet_pton(AF_INET, server.address.c_str(), &where.sin_addr);
  timeval limit{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  if (connect(fd, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0) {
    close(fd);
    return "connect failed";
  }
  for (const std::string& piece : pieces) {
    send(fd, piece.data(), piece.size(), MSG_NOSIGNAL);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  shutdown(fd, SHUT_WR);
  std::string received;
  char buffer[4096];
  ssize_t n;
  while ((n = recv(fd, buffer, sizeof buffer, 0)) > 0)
    received.append(buffer, static_cast<size_t>(n));
  close(fd);
  return received;
}

const std::string kAuthorization = "Authorization: Basic a2VzdHJlbDpvYnNlcnZhclFa\r\n";

class QuestDbStandinTest : public ::testing::Test {
 protected:
  QuestDbStandin server{{kAddress, {0}, {}}};

  void create_system_tables() {
    ASSERT_EQ(server.exec(kCreateSoma).body, "{\"ddl\":\"OK\"}");
    ASSERT_EQ(server.exec(kCreateClientes).body, "{\"ddl\":\"OK\"}");
  }
};

// --- /exec: the replies that the collector's schema check meets --------------------------------

TEST_F(QuestDbStandinTest, ListingOfAnExistingTableIsByteForByteQuestDbs) {
  create_system_tables();
  HttpReply reply = server.exec("SHOW COLUMNS FROM ixcClientesSoma");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.header("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(reply.body,
            std::string("{\"query\":\"SHOW COLUMNS FROM ixcClientesSoma\",") + kListingColumns +
                ",\"timestamp\":-1,\"dataset\":["
                "[\"clientesAtrasoInativo\",\"INT\",false,0,false,0,false,false],"
                "[\"clientesAtrasoAtivo\",\"INT\",false,0,false,0,false,false],"
                "[\"titulosAtrasoInativo\",\"INT\",false,0,false,0,false,false],"
                "[\"titulosAtrasoAtivo\",\"INT\",false,0,false,0,false,false],"
                "[\"valorAtrasoInativo\",\"DOUBLE\",false,0,false,0,false,false],"
                "[\"valorAtrasoAtivo\",\"DOUBLE\",false,0,false,0,false,false],"
                "[\"timestamp\",\"TIMESTAMP\",false,0,false,0,true,true]],\"count\":7}");

  json clientes = server.query("SHOW COLUMNS FROM ixcClientes");
  ASSERT_EQ(clientes.at("dataset").size(), 15u);
  EXPECT_EQ(clientes["count"], 15);
  const json& rows = clientes["dataset"];
  EXPECT_EQ(rows[0], json::parse(R"(["idCliente","INT",false,0,false,0,false,true])"));
  EXPECT_EQ(rows[2], json::parse(R"(["razaoSocial","SYMBOL",true,256,true,1048576,false,false])"));
  EXPECT_EQ(rows[3], json::parse(R"(["cpfCnpj","SYMBOL",false,0,true,1048576,false,false])"));
  EXPECT_EQ(rows[8], json::parse(R"(["dataCadastro","TIMESTAMP",false,0,false,0,true,true])"));
  EXPECT_EQ(rows[13], json::parse(R"(["ixcIdentification","SYMBOL",false,0,true,8,false,false])"));
  EXPECT_EQ(rows[14], json::parse(R"(["timestamp","TIMESTAMP",false,0,false,0,false,false])"));
}

TEST_F(QuestDbStandinTest, RefusalsNameTheQueryTheErrorAndItsPosition) {
  auto expect_refusal = [&](const std::string& sql, const std::string& body) {
    HttpReply reply = server.exec(sql);
    EXPECT_EQ(reply.status, 400) << sql;
    EXPECT_EQ(reply.header("Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(reply.body, body);
  };
  expect_refusal(
      "SHOW COLUMNS FROM ixcClientes",
      R"({"query":"SHOW COLUMNS FROM ixcClientes","error":"table does not exist [table=ixcClientes]","position":18})");
  expect_refusal(
      "TRUNCATE TABLE ixcClientes;",
      R"({"query":"TRUNCATE TABLE ixcClientes;","error":"table does not exist [table=ixcClientes]","position":15})");
  expect_refusal(
      "ALTER TABLE ixcClientes ADD COLUMN idCliente INT",
      R"({"query":"ALTER TABLE ixcClientes ADD COLUMN idCliente INT","error":"table does not exist [table=ixcClientes]","position":12})");

  create_system_tables();
  HttpReply again = server.exec(kCreateSoma);
  EXPECT_EQ(again.status, 400);
  EXPECT_EQ(again.body,
            R"({"query":")" + kCreateSoma + R"(","error":"table already exists","position":13})");
  expect_refusal(
      "ALTER TABLE ixcClientes ADD COLUMN idCliente INT",
      R"({"query":"ALTER TABLE ixcClientes ADD COLUMN idCliente INT","error":"column 'idCliente' already exists","position":35})");
  // Names are compared without regard to case, as QuestDB does.
  EXPECT_EQ(server.exec("ALTER TABLE IXCCLIENTES ADD COLUMN IDCLIENTE INT").status, 400);

  for (const char* sql : {"SELECT 1", "UPDATE ixcClientes SET idCliente = 1", "SHOW TABLES", "",
                          "CREATE TABLE x (a INTEGRAL)", "CREATE TABLE x (a INT",
                          "SHOW COLUMNS FROM ixcClientes extra"}) {
    HttpReply reply = server.exec(sql);
    EXPECT_EQ(reply.status, 400) << sql;
    json body = json::parse(reply.body);
    EXPECT_EQ(body["query"], sql);
    EXPECT_TRUE(body["error"].is_string());
    EXPECT_TRUE(body["position"].is_number_integer());
  }
}

TEST_F(QuestDbStandinTest, CreateTableChecksItsClausesBeforeCreatingAnything) {
  // Each of these is refused by QuestDB; none may leave a table behind.
  for (const char* sql : {
           "CREATE TABLE t (a INT, ts TIMESTAMP) timestamp (missing) PARTITION BY DAY WAL",
           "CREATE TABLE t (a INT, ts TIMESTAMP) timestamp (a) PARTITION BY DAY WAL",
           "CREATE TABLE t (a INT, a LONG)",
           "CREATE TABLE t (a INT, ts TIMESTAMP) timestamp (ts) PARTITION BY DAY WAL DEDUP UPSERT "
           "KEYS(a)",
           "CREATE TABLE t (a INT, ts TIMESTAMP) timestamp (ts) PARTITION BY DAY BYPASS WAL DEDUP "
           "UPSERT KEYS(ts)",
           "CREATE TABLE t (a INT, ts TIMESTAMP) PARTITION BY DAY",
           "CREATE TABLE t (a INT INDEX)",
           "CREATE TABLE t (\"a-b\" INT)",
       }) {
    EXPECT_EQ(server.exec(sql).status, 400) << sql;
    EXPECT_EQ(server.exec("SHOW COLUMNS FROM t").status, 400) << sql;
  }
  EXPECT_EQ(
      server.exec("create table IF NOT EXISTS \"t\" (a int, b string, c long, d boolean)").body,
      "{\"ddl\":\"OK\"}");
  EXPECT_EQ(server.exec("CREATE TABLE IF NOT EXISTS t (z INT)").body, "{\"ddl\":\"OK\"}");
  json listing = server.query("SHOW COLUMNS FROM t");
  ASSERT_EQ(listing["dataset"].size(), 4u);
  EXPECT_EQ(listing["dataset"][1][1], "STRING");
  EXPECT_EQ(listing["dataset"][2][1], "LONG");
  EXPECT_EQ(listing["dataset"][3][1], "BOOLEAN");
}

TEST_F(QuestDbStandinTest, AddedColumnsAreNullInOldRowsAndTruncateAndDropEmpty) {
  ASSERT_EQ(server
                .exec("CREATE TABLE 'soma' (a INT, timestamp TIMESTAMP) timestamp (timestamp) "
                      "PARTITION BY WEEK WAL DEDUP UPSERT KEYS(timestamp);")
                .body,
            "{\"ddl\":\"OK\"}");
  ASSERT_EQ(server.write("soma a=1i 1000\nsoma a=2i 2000\n").status, 204);
  EXPECT_EQ(server.exec("ALTER TABLE soma ADD COLUMN b DOUBLE").body, "{\"ddl\":\"OK\"}");
  EXPECT_EQ(server.exec("ALTER TABLE soma ADD COLUMN s SYMBOL capacity 512 CACHE").body,
            "{\"ddl\":\"OK\"}");
  ASSERT_EQ(server.write("soma a=3i,b=1.5,s=\"x\" 3000\n").status, 204);
  EXPECT_EQ(column_values(server, "soma", "b"), (std::vector<json>{nullptr, nullptr, 1.5}));
  EXPECT_EQ(column_values(server, "soma", "s"), (std::vector<json>{nullptr, nullptr, "x"}));
  EXPECT_EQ(server.query("SHOW COLUMNS FROM soma")["count"], 4);

  EXPECT_EQ(server.exec("TRUNCATE TABLE soma;").body, "{\"ddl\":\"OK\"}");
  EXPECT_EQ(server.query("SELECT count() FROM soma")["dataset"][0][0], 0);
  EXPECT_EQ(server.query("SHOW COLUMNS FROM soma")["count"], 4);  // the schema stays
  // Nothing of the old rows survives: neither an upsert key nor a symbol's text.
  ASSERT_EQ(server.write("soma a=4i,s=\"y\" 3000\nsoma a=5i,s=\"x\" 3000\nsoma a=6i 1000\n").status,
            204);
  EXPECT_EQ(column_values(server, "soma", "a"), (std::vector<json>{6, 5}));
  EXPECT_EQ(column_values(server, "soma", "s"), (std::vector<json>{nullptr, "x"}));

  EXPECT_EQ(server.exec("DROP TABLE soma;").body, "{\"ddl\":\"OK\"}");
  EXPECT_EQ(server.exec("SHOW COLUMNS FROM soma").status, 400);
  EXPECT_EQ(server.exec("DROP TABLE soma").status, 400);
  EXPECT_EQ(server.exec("DROP TABLE IF EXISTS soma").status, 200);
}

TEST_F(QuestDbStandinTest, SelectShowsQuestDbsValueForms) {
  create_system_tables();
  ASSERT_EQ(server
                .write("ixcClientes idCliente=5i,valorAtraso=150.0,titulosAtraso=0i,"
                       "dataCadastro=1704164645000001t 1\n")
                .status,
            204);
  HttpReply reply = server.exec("SELECT * FROM ixcClientes");
  EXPECT_EQ(reply.status, 200);
  // Nulls for what the line left out, doubles with ".0", timestamps as ISO text.
  EXPECT_NE(reply.body.find("\"dataset\":[[5,null,null,null,null,150.0,0,null,"
                            "\"2024-01-02T03:04:05.000001Z\",null,null,null,null,null,null]]"),
            std::string::npos)
      << reply.body;
  json result = json::parse(reply.body);
  EXPECT_EQ(result["timestamp"], 8);
  EXPECT_EQ(result["count"], 1);
  EXPECT_EQ(result["columns"][2], json::parse(R"({"name":"razaoSocial","type":"SYMBOL"})"));
}

// --- HTTP and authentication --------------------------------------------------------------------

TEST_F(QuestDbStandinTest, EveryEndpointAsksForTheCredentials) {
  for (bool wrong_password : {false, true}) {
    for (std::string method : {"GET", "POST"}) {
      HttpCall call;
      call.method = method;
      call.url = server.url(method == "GET" ? "/exec?query=SHOW%20COLUMNS%20FROM%20x" : "/write");
      call.body = "t a=1i\n";
      call.authenticate = wrong_password;
      call.password = "observarQz";
      HttpReply reply = http_call(call);
      EXPECT_EQ(reply.status, 401) << method;
      EXPECT_EQ(reply.body, "Unauthorized\r\n");
      EXPECT_EQ(reply.header("Content-Type"), "text/plain");
      EXPECT_EQ(reply.header("WWW-Authenticate"), "Basic realm=\"questdb\", charset=\"UTF-8\"");
    }
  }
  EXPECT_EQ(server.exec("SHOW COLUMNS FROM t").status, 400);  // nothing was written

  HttpCall wrong_method;
  wrong_method.url = server.url("/write");
  EXPECT_EQ(http_call(wrong_method).status, 404);
}

TEST_F(QuestDbStandinTest, RequestsSplitAcrossPacketsPipelinedOrChunkedAreRead) {
  std::string split =
      raw_exchange(server, {"GET /exec?query=CREATE+TABLE+t+(a+INT)&fm",
                            "t=json HTTP/1.1\r\nHost: x\r\n", kAuthorization, "\r", "\n"});
  EXPECT_EQ(split.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << split;
  EXPECT_NE(split.find("\r\n\r\n{\"ddl\":\"OK\"}"), std::string::npos) << split;

  std::string body = "t a=1i\nt a=2i\n";
  std::string post = "POST /write?precision=n HTTP/1.1\r\nHost: x\r\n" + kAuthorization +
                     "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  std::string chunked = "POST /write HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n" +
                        kAuthorization + "\r\n4\r\nt a=\r\n3\r\n3i\n\r\n0\r\n\r\n";
  std::string count = "GET /exec?query=SELECT%20count()%20FROM%20t HTTP/1.1\r\nHost: x\r\n" +
                      kAuthorization + "\r\n";
  // Three requests on one kept-alive connection, the first body cut in two.
  std::string replies =
      raw_exchange(server, {post + body.substr(0, 5), body.substr(5) + chunked + count});
  size_t first = replies.find("HTTP/1.1 204");
  size_t second = replies.find("HTTP/1.1 204", first + 1);
  EXPECT_NE(first, std::string::npos) << replies;
  EXPECT_NE(second, std::string::npos) << replies;
  EXPECT_NE(replies.find("\"dataset\":[[3]]"), std::string::npos) << replies;
}

TEST_F(QuestDbStandinTest, StartupFailsClearlyWhenThePortIsTakenOrNotLoopback) {
  std::string port = std::to_string(server.ports.at(0));
  auto taken = ixc::test::run_program(ixc::test::questdb_standin_path(),
                                      {"--address", kAddress, "--port", port});
  EXPECT_EQ(taken.status, 1);
  EXPECT_NE(taken.err.find(std::string(kAddress) + ":" + port), std::string::npos) << taken.err;
  EXPECT_EQ(taken.out, "");

  auto outside = ixc::test::run_program(ixc::test::questdb_standin_path(),
                                        {"--address", "0.0.0.0", "--port", "0"});
  EXPECT_EQ(outside.status, 1);
  EXPECT_NE(outside.err.find("loopback"), std::string::npos) << outside.err;

  // Two ports: both answer, from one store.
  QuestDbStandin two{{kAddress, {0, 0}, {}}};
  ASSERT_EQ(two.ports.size(), 2u);
  ASSERT_EQ(two.write("t a=1i\n", two.ports[1]).status, 204);
  EXPECT_EQ(two.query("SELECT count() FROM t")["dataset"][0][0], 1);
}

// --- /write: strict line protocol ---------------------------------------------------------------

TEST_F(QuestDbStandinTest, EscapedStringsComeBackExactly) {
  create_system_tables();
  // A quote, a backslash, LF and CR each behind a backslash; comma, equals, blanks and UTF-8 raw.
  std::string stored = "a\"b\\c\nd\re, f=g  h çãé 😀";
  std::string written = "a\\\"b\\\\c\\\nd\\\re, f=g  h çãé 😀";
  ASSERT_EQ(server.write("probe texto=\"" + written + "\",n=1i\n").status, 204);
  EXPECT_EQ(column_values(server, "probe", "texto"), std::vector<json>{stored});

  // The same text into a SYMBOL column, and an empty string.
  ASSERT_EQ(server
                .write("ixcClientes idCliente=1i,razaoSocial=\"" + written +
                       "\",cpfCnpj=\"\" 1700000000000000000")
                .status,
            204);
  EXPECT_EQ(column_values(server, "ixcClientes", "razaoSocial"), std::vector<json>{stored});
  EXPECT_EQ(column_values(server, "ixcClientes", "cpfCnpj"), std::vector<json>{""});
}

TEST_F(QuestDbStandinTest, OneMalformedLineRejectsTheWholeRequest) {
  struct Case {
    std::string line;
    std::string message;  // what follows "error in line 2: "
  };
  std::vector<Case> cases = {
      {"probe texto=\"a\\nb\"",
       "Could not parse entire line, field value is invalid. Field: "
       "texto; value: \"a\\nb\""},  // backslash + letter n
      {"probe texto=\"a\\tb\"", ""},
      {"probe texto=\"unterminated", ""},
      {"probe texto=\"a\"b", ""},
      {"probe", ""},
      {"probe n", ""},
      {"probe n=", ""},
      {"probe n=12z", ""},
      {"probe n=1.2.3", ""},
      {"probe n=--1", ""},
      {"probe n=0x10", ""},
      {"probe n=inf", ""},
      {"probe n=99999999999999999999i", ""},
      {"probe n=1i 12ab", ""},
      {"probe n=1i 1 2", ""},
      {"probe a-b=1i", ""},
      {"probe a.b=1i", ""},
      {"pro/be n=1i", ""},
      {" probe n=1i", ""},
      {"probe,tag n=1i", ""},
  };
  for (const Case& c : cases) {
    HttpReply reply = server.write("probe n=1i\n" + c.line + "\nprobe n=3i\n");
    EXPECT_EQ(reply.status, 400) << c.line;
    if (reply.status != 400) continue;
    EXPECT_EQ(reply.header("Content-Type"), "application/json; charset=utf-8");
    json error = json::parse(reply.body);
    EXPECT_EQ(error["code"], "invalid");
    EXPECT_EQ(error["line"], 2) << c.line;
    EXPECT_TRUE(error["errorId"].is_string());
    std::string message = error["message"];
    EXPECT_EQ(message.rfind(std::string(kWriteErrorPrefix) + "2: ", 0), 0u) << message;
    if (!c.message.empty()) {
      EXPECT_EQ(message, kWriteErrorPrefix + ("2: " + c.message));
    }
  }
  EXPECT_EQ(server.exec("SHOW COLUMNS FROM probe").status, 400);

  // What the collector writes, and the other forms QuestDB takes; no final LF, blank lines.
  ASSERT_EQ(server
                .write("\nprobe a=1e-05,b=1e16,c=-0.5,d=.5,e=t,f=FALSE,g=-3i,h=0i 1\r\n\n"
                       "probe,tag=x\\ y a=2.0  1000\nprobe a=3.0")
                .status,
            204);
  json result = server.query("SELECT * FROM probe");
  EXPECT_EQ(result["count"], 3);
  EXPECT_EQ(column_values(server, "probe", "b")[0], 1e16);
  EXPECT_EQ(column_values(server, "probe", "tag")[1], "x y");
  EXPECT_EQ(server.write("").status, 204);
}

TEST_F(QuestDbStandinTest, CastsFollowQuestDbAndARefusalStoresNothing) {
  create_system_tables();
  HttpReply refused = server.write("ixcClientes idCliente=\"7\"\n");
  EXPECT_EQ(refused.status, 400);
  json error = json::parse(refused.body);
  EXPECT_EQ(error["message"],
            "failed to parse line protocol:errors encountered on line(s):\nerror in line 1: "
            "table: ixcClientes, column: idCliente; cast error from protocol type: STRING to "
            "column type: INT");
  EXPECT_EQ(
      refused.body.rfind(
          R"({"code":"invalid","message":"failed to parse line protocol:errors encountered on line(s):\nerror in line 1: table: ixcClientes, column: idCliente;)",
          0),
      0u);

  for (std::string bad :
       {"idCliente=1.5", "idCliente=t", "idCliente=3000000000i", "dataVencimento=\"2024-01-01\"",
        "dataVencimento=1.0", "valorAtraso=\"1\"", "valorAtraso=1t", "razaoSocial=1i"}) {
    HttpReply reply = server.write(cliente_line(1, "", 1.0) + "ixcClientes " + bad + "\n");
    EXPECT_EQ(reply.status, 400) << bad;
    if (reply.status != 400) continue;
    EXPECT_EQ(json::parse(reply.body)["line"], 2) << bad;
  }
  EXPECT_EQ(server.query("SELECT count() FROM ixcClientes")["dataset"][0][0], 0);
  EXPECT_EQ(server.query("SHOW COLUMNS FROM ixcClientes")["count"], 15);

  // An integer into DOUBLE is that double, a string into SYMBOL is fine, a new field adds a column.
  ASSERT_EQ(server
                .write("ixcClientesSoma valorAtrasoInativo=0i,valorAtrasoAtivo=189.9,"
                       "clientesAtrasoAtivo=2i,extra=\"novo\",flag=t 1000\n")
                .status,
            204);
  json soma = server.query("SELECT * FROM ixcClientesSoma");
  EXPECT_EQ(soma["dataset"][0][4], 0.0);
  EXPECT_TRUE(soma["dataset"][0][4].is_number_float());
  EXPECT_EQ(soma["dataset"][0][5], 189.9);
  json listing = server.query("SHOW COLUMNS FROM ixcClientesSoma");
  ASSERT_EQ(listing["count"], 9);
  EXPECT_EQ(listing["dataset"][7],
            json::parse(R"(["extra","STRING",false,0,false,0,false,false])"));
  EXPECT_EQ(listing["dataset"][8][1], "BOOLEAN");

  // A missing table is created: tags, then fields, then the designated `timestamp`.
  ASSERT_EQ(server.write("nova,origem=bench contagem=3i,valor=1.5 1700000000000000000\n").status,
            204);
  json nova = server.query("SHOW COLUMNS FROM nova");
  EXPECT_EQ(nova["dataset"][0], json::parse(R"(["origem","SYMBOL",false,0,true,256,false,false])"));
  EXPECT_EQ(nova["dataset"][1][1], "LONG");
  EXPECT_EQ(nova["dataset"][2][1], "DOUBLE");
  EXPECT_EQ(nova["dataset"][3],
            json::parse(R"(["timestamp","TIMESTAMP",false,0,false,0,true,false])"));
  EXPECT_EQ(column_values(server, "nova", "timestamp"),
            std::vector<json>{"2023-11-14T22:13:20.000000Z"});
}

// --- timestamps and deduplication ---------------------------------------------------------------

TEST_F(QuestDbStandinTest, DesignatedTimestampRules) {
  create_system_tables();
  // ixcClientes: dataCadastro is designated and written as `t` (microseconds); `timestamp` is
  // another TIMESTAMP column, so the run time in nanoseconds lands far in the future.
  ASSERT_EQ(server
                .write(cliente_line(1, ",dataCadastro=1577847600000000t", 10.0) +
                       cliente_line(2, "", 20.0, "1700000000987654321"))
                .status,
            204);
  EXPECT_EQ(column_values(server, "ixcClientes", "dataCadastro"),
            (std::vector<json>{"2020-01-01T03:00:00.000000Z", "2023-11-14T22:13:20.987654Z"}));
  EXPECT_EQ(column_values(server, "ixcClientes", "timestamp"),
            (std::vector<json>{"55840-11-08T22:13:20.000000Z", "55840-11-08T22:13:20.000000Z"}));
  EXPECT_EQ(column_values(server, "ixcClientes", "dataVencimento")[0],
            "2023-11-14T22:13:20.000000Z");

  // ixcClientesSoma: an integer field into the designated column is nanoseconds; `i` and `t`
  // into other TIMESTAMP columns are both microseconds.
  ASSERT_EQ(server.exec("ALTER TABLE ixcClientesSoma ADD COLUMN outro TIMESTAMP").status, 200);
  ASSERT_EQ(server
                .write("ixcClientesSoma clientesAtrasoAtivo=1i,timestamp=1700000000123456789i,"
                       "outro=1700000000000001i 5\n"
                       "ixcClientesSoma clientesAtrasoAtivo=2i,timestamp=1700000001000000t,"
                       "outro=1700000000000002t 6\n")
                .status,
            204);
  EXPECT_EQ(column_values(server, "ixcClientesSoma", "timestamp"),
            (std::vector<json>{"2023-11-14T22:13:20.123456Z", "2023-11-14T22:13:21.000000Z"}));
  EXPECT_EQ(column_values(server, "ixcClientesSoma", "outro"),
            (std::vector<json>{"2023-11-14T22:13:20.000001Z", "2023-11-14T22:13:20.000002Z"}));

  // The designated column holds no instant before the epoch: one such line refuses the whole
  // request with QuestDB's 500, the good line before it too. A plain TIMESTAMP column takes one.
  ASSERT_EQ(server.exec("TRUNCATE TABLE ixcClientes").status, 200);
  HttpReply refused = server.write(cliente_line(3, ",dataCadastro=1577847600000000t", 30.0) +
                                   cliente_line(4, ",dataCadastro=-157766400000000t", 40.0));
  EXPECT_EQ(refused.status, 500);
  EXPECT_THAT(refused.body,
              ::testing::MatchesRegex(
                  R"(\{"code":"internal error","message":"failed to parse line protocol:errors )"
                  R"(encountered on line\(s\):write error: ixcClientes, errno: -1, error: )"
                  R"(timestamp before 1970-01-01 is not allowed","line":2,"errorId":"[^"]+"\})"));
  EXPECT_EQ(server.write(cliente_line(5, "", 50.0, "-86400000000000")).status, 500);
  EXPECT_TRUE(column_values(server, "ixcClientes", "idCliente").empty());
  ASSERT_EQ(
      server.write("ixcClientesSoma clientesAtrasoAtivo=3i,outro=-157766400000000t 7\n").status,
      204);
  EXPECT_EQ(column_values(server, "ixcClientesSoma", "outro").front(),  // designated 7 ns
            "1965-01-01T00:00:00.000000Z");

  // A line without a timestamp at all takes the time of the request.
  ASSERT_EQ(server.write("semhora a=1i\n").status, 204);
  std::string now = column_values(server, "semhora", "timestamp").at(0);
  EXPECT_GE(now, "2024-01-01T00:00:00.000000Z");
  EXPECT_LT(now, "2200-01-01T00:00:00.000000Z");
}

// Where QuestDB 9 answers otherwise than 8.0.3, as measured on 9.2.3. The first case is the
// one that lost every run's totals row: an integer field into the designated column.
TEST(QuestDbStandinVersion9, RefusesAnIntegerDesignatedFieldAndAnswersAs9Does) {
  QuestDbStandin server{{kAddress, {0}, {"--server-version", "9"}}};
  ASSERT_EQ(server.exec(kCreateSoma).status, 200);
  HttpReply refused = server.write(
      "ixcClientesSoma clientesAtrasoAtivo=1i,timestamp=1796840722760329928i "
      "1796840722760330051\n");
  EXPECT_EQ(refused.status, 500);
  EXPECT_THAT(refused.body,
              ::testing::MatchesRegex(
                  R"(\{"code":"internal error","message":"failed to parse line protocol:errors )"
                  R"(encountered on line\(s\):write error: ixcClientesSoma, error: )"
                  R"(java.lang.UnsupportedOperationException","line":1,"errorId":"[^"]+"\})"));
  ASSERT_EQ(server
                .write("ixcClientesSoma clientesAtrasoAtivo=2i,timestamp=1796840722760329t "
                       "1796840722760330051\n")
                .status,
            204);
  json rows = server.query("SELECT * FROM ixcClientesSoma")["dataset"];
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][1], 2);
  EXPECT_EQ(rows[0][6], "2026-12-09T18:25:22.760329Z");

  HttpReply early = server.write("antes a=1i,timestamp=-1t 5\n");
  EXPECT_EQ(early.status, 500);
  EXPECT_NE(early.body.find("error: designated timestamp before 1970-01-01 is not allowed"),
            std::string::npos)
      << early.body;

  json listing = server.query("SHOW COLUMNS FROM ixcClientesSoma");
  EXPECT_EQ(listing["columns"][6]["name"], "symbolTableSize");
  EXPECT_EQ(listing["dataset"].size(), 7u);
  EXPECT_EQ(listing["dataset"][6][7], true);  // `timestamp` is designated

  json wal = server.query("select * from wal_tables()");
  std::vector<std::string> names;
  for (const json& column : wal["columns"]) names.push_back(column["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"name", "suspended", "writerTxn", "bufferedTxnSize",
                                             "sequencerTxn", "errorTag", "errorMessage",
                                             "memoryPressure"}));
  EXPECT_EQ(wal["dataset"], json::parse(R"([["ixcClientesSoma",false,1,0,1,"","",0]])"));
  EXPECT_EQ(server.query("select build()")["columns"][0]["name"], "build()");

  HttpCall anonymous;
  anonymous.url = server.url("/exec?query=select%201");
  anonymous.authenticate = false;
  EXPECT_EQ(http_call(anonymous).header("Content-Type"), "text/plain; charset=utf-8");
}

TEST_F(QuestDbStandinTest, UpsertKeysReplaceRowsWithinAndAcrossRequests) {
  create_system_tables();
  std::string cadastro = ",dataCadastro=1577847600000000t";
  ASSERT_EQ(server
                .write(cliente_line(1, cadastro, 10.0) + cliente_line(1, cadastro, 11.0) +
                       cliente_line(2, cadastro, 20.0) +
                       cliente_line(1, ",dataCadastro=1577847600000001t", 12.0))
                .status,
            204);
  EXPECT_EQ(server.query("SELECT count() FROM ixcClientes")["dataset"][0][0], 3);
  ASSERT_EQ(server.write(cliente_line(2, cadastro, 21.0)).status, 204);
  EXPECT_EQ(column_values(server, "ixcClientes", "valorAtraso"),
            (std::vector<json>{11.0, 21.0, 12.0}));

  // ixcClientesSoma is keyed on its designated timestamp alone.
  std::string soma = "ixcClientesSoma clientesAtrasoAtivo=";
  ASSERT_EQ(server
                .write(soma + "1i,timestamp=5000i 1\n" + soma + "2i,timestamp=5000i 2\n" + soma +
                       "3i,timestamp=6000i 3\n")
                .status,
            204);
  EXPECT_EQ(column_values(server, "ixcClientesSoma", "clientesAtrasoAtivo"),
            (std::vector<json>{2, 3}));

  // Without DEDUP every line is a row.
  ASSERT_EQ(server.write("plain a=1i 1\nplain a=2i 1\n").status, 204);
  EXPECT_EQ(server.query("SELECT count() FROM plain")["dataset"][0][0], 2);
}

TEST_F(QuestDbStandinTest, HundredThousandRowsInOneRequestAreAllStored) {
  create_system_tables();
  std::string body;
  body.reserve(40u << 20);
  for (int id = 1; id <= 100000; ++id) {
    body += cliente_line(id, ",dataCadastro=1577847600000000t", id * 0.5,
                         std::to_string(1700000000000000000LL + id));
  }
  HttpReply reply = server.write(body);
  EXPECT_EQ(reply.status, 204) << reply.body << reply.error;
  EXPECT_EQ(server.query("SELECT count() FROM ixcClientes")["dataset"][0][0], 100000);
}

// --- fault switches -----------------------------------------------------------------------------

TEST(QuestDbStandinFaults, HangingExecHoldsItsConnectionButServesOthers) {
  QuestDbStandin server{{kAddress, {0}, {"--exec-fault", "hang"}}};
  auto started = std::chrono::steady_clock::now();
  HttpReply hung = server.exec("SHOW COLUMNS FROM t", 300);
  EXPECT_EQ(hung.status, 0);
  EXPECT_NE(hung.error.find("imed out"), std::string::npos) << hung.error;
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(250));

  // Another client hangs on /exec while /write goes on answering.
  std::thread other([&] { server.exec("SHOW COLUMNS FROM t", 600); });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(server.write("t a=1i\n").status, 204);
  other.join();
}

TEST(QuestDbStandinFaults, GarbageBadHttpDropSlowAndReject) {
  QuestDbStandin garbage{{kAddress, {0}, {"--exec-fault", "garbage", "--write-fault", "badhttp"}}};
  HttpReply html = garbage.exec("SHOW COLUMNS FROM t");
  EXPECT_EQ(html.status, 200);
  EXPECT_FALSE(json::accept(html.body)) << html.body;
  HttpReply not_http = garbage.write("t a=1i\n");
  EXPECT_EQ(not_http.status, 0);
  EXPECT_FALSE(not_http.error.empty());

  QuestDbStandin drop{{kAddress, {0}, {"--exec-fault", "drop", "--write-fault", "reject"}}};
  HttpReply cut = drop.exec("SHOW COLUMNS FROM t");
  EXPECT_EQ(cut.status, 0);
  EXPECT_FALSE(cut.error.empty());
  HttpReply rejected = drop.write("t a=1i\n");
  EXPECT_EQ(rejected.status, 400);
  EXPECT_EQ(json::parse(rejected.body)["code"], "invalid");

  // One byte every 100 ms: a client that waits 300 ms gives up.
  QuestDbStandin slow{{kAddress, {0}, {"--write-fault", "slow"}}};
  HttpCall call;
  call.method = "POST";
  call.url = slow.url("/write");
  call.body = "t a=1i\n";
  call.timeout_ms = 300;
  HttpReply gave_up = http_call(call);
  EXPECT_EQ(gave_up.status, 0);
  EXPECT_NE(gave_up.error.find("imed out"), std::string::npos) << gave_up.error;
}

}  // namespace
